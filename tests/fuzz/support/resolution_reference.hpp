/*
 * Splits a reference into components, resolves it against a base and joins the result back into
 * text. What parse_appendix_b returns goes to rfc_resolve as base or reference; that merges
 * relative paths, removes dot segments and hands on a set that rfc_recompose can write. An empty
 * optional means the component was not written, an empty string that only its delimiter was, and
 * the steps keep the two apart. No function here keeps state between calls.
 */
#pragma once
// Reference resolution read straight from RFC 3986: the regular expression of
// appendix B as a scanner, the pseudo-code of section 5.2.2, the merge of
// 5.2.3 and the buffer loop of 5.2.4, step by step in the RFC's own order,
// so that the fuzz target can hold the program's resolver against it.

#include <optional>
#include <string>
#include <string_view>

namespace tiwo::fuzz {

struct components {
  std::optional<std::string> scheme, authority;
  std::string path;
  std::optional<std::string> query, fragment;
};

// ^(([^:/?#]+):)?(//([^/?#]*))?([^?#]*)(\?([^#]*))?(#(.*))?
inline components parse_appendix_b(std::string_view s) {
  components u;
  std::size_t i = 0;
  std::size_t j = 0;
  while (j < s.size() && s[j] != ':' && s[j] != '/' && s[j] != '?' && s[j] != '#') ++j;
  // An empty scheme does not count, so ":a" stays whole as a path. The letters are not checked:
  // "1a:b" gives the scheme "1a", which scheme_by_grammar would refuse.
  if (j > 0 && j < s.size() && s[j] == ':') {
    u.scheme = std::string(s.substr(0, j));
    i = j + 1;
  }
  if (i + 1 < s.size() && s[i] == '/' && s[i + 1] == '/') {
    std::size_t k = i + 2;
    while (k < s.size() && s[k] != '/' && s[k] != '?' && s[k] != '#') ++k;
    u.authority = std::string(s.substr(i + 2, k - i - 2));
    i = k;
  }
  std::size_t k = i;
  while (k < s.size() && s[k] != '?' && s[k] != '#') ++k;
  u.path = std::string(s.substr(i, k - i));
  i = k;
  if (i < s.size() && s[i] == '?') {
    k = i + 1;
    while (k < s.size() && s[k] != '#') ++k;
    u.query = std::string(s.substr(i + 1, k - i - 1));
    i = k;
  }
  if (i < s.size() && s[i] == '#') u.fragment = std::string(s.substr(i + 1));
  return u;
}

// Whether a scheme is one by the grammar: ALPHA *( ALPHA / DIGIT / "+" / "-" / "." ).
inline bool scheme_by_grammar(std::string_view s) {
  auto alpha = [](char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); };
  if (s.empty() || !alpha(s[0])) return false;
  for (char c : s)
    if (!alpha(c) && !(c >= '0' && c <= '9') && c != '+' && c != '-' && c != '.') return false;
  return true;
}

// Section 5.2.4, the loop over an input and an output buffer.
inline std::string rfc_remove_dot_segments(std::string input) {
  std::string output;
  auto starts = [&input](const char* prefix) { return input.rfind(prefix, 0) == 0; };
  auto drop_last_output_segment = [&output] {
    const auto slash = output.rfind('/');
    // "/a/b" becomes "/a"; an output without a slash is emptied.
    output.erase(slash == std::string::npos ? 0 : slash);
  };
  while (!input.empty()) {
    if (starts("../")) {  // A
      input.erase(0, 3);
    } else if (starts("./")) {
      input.erase(0, 2);
    } else if (starts("/./")) {  // B
      input.replace(0, 3, "/");
    } else if (input == "/.") {
      input = "/";
    } else if (starts("/../")) {  // C
      // The "/" stays to start the next segment. For "/a/b/../c" the output is "/a/b" when the
      // input reaches "/../c"; they become "/a" and "/c", and the result is "/a/c".
      input.replace(0, 4, "/");
      drop_last_output_segment();
    } else if (input == "/..") {
      input = "/";
      drop_last_output_segment();
    } else if (input == "." || input == "..") {  // D
      input.clear();
    } else {  // E
      // Searching from 1 skips a leading "/", so "/a/b" moves "/a" and leaves "/b". At least one
      // character moves each time, which lets the loop end; without a further slash the whole rest
      // moves.
      const auto end = input.find('/', 1);
      output += input.substr(0, end);
      input.erase(0, end);
    }
  }
  return output;
}

// Section 5.2.3.
inline std::string rfc_merge(const components& base, const std::string& ref_path) {
  if (base.authority.has_value() && base.path.empty()) return "/" + ref_path;
  const auto last_slash = base.path.rfind('/');
  if (last_slash == std::string::npos) return ref_path;
  // Base "/b/c/d" with "g" gives "/b/c/g": the base's last segment goes, its slash stays.
  return base.path.substr(0, last_slash + 1) + ref_path;
}

// Section 5.2.2, strict.
inline components rfc_resolve(const components& base, const components& r) {
  components t;
  if (r.scheme.has_value()) {
    t.scheme = r.scheme;
    t.authority = r.authority;
    t.path = rfc_remove_dot_segments(r.path);
    t.query = r.query;
  } else {
    if (r.authority.has_value()) {
      t.authority = r.authority;
      t.path = rfc_remove_dot_segments(r.path);
      t.query = r.query;
    } else {
      if (r.path == "") {
        // The base's path is taken as it is, dot segments included. "?y" against "/b/c?q" gives
        // "/b/c?y".
        t.path = base.path;
        if (r.query.has_value()) t.query = r.query;
        else t.query = base.query;
      } else {
        if (r.path[0] == '/') {
          t.path = rfc_remove_dot_segments(r.path);
        } else {
          t.path = rfc_merge(base, r.path);
          t.path = rfc_remove_dot_segments(t.path);
        }
        t.query = r.query;
      }
      t.authority = base.authority;
    }
    t.scheme = base.scheme;
  }
  // The base's fragment is never inherited, even when the reference is empty.
  t.fragment = r.fragment;
  return t;
}

// Section 5.3.
inline std::string rfc_recompose(const components& u) {
  std::string result;
  if (u.scheme.has_value()) result += *u.scheme + ":";
  if (u.authority.has_value()) result += "//" + *u.authority;
  result += u.path;
  // Presence decides, not length, so "a?" keeps its "?" after a parse.
  if (u.query.has_value()) result += "?" + *u.query;
  if (u.fragment.has_value()) result += "#" + *u.fragment;
  return result;
}

}  // namespace tiwo::fuzz
