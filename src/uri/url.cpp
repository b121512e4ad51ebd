#include "uri/url.hpp"

#include "text.hpp"
#include "uri/secret.hpp"
#include "uri/syntax.hpp"

namespace tiwo::uri {

using text::quoted;

namespace {

// The user information decoded, with its Basic value; none without one.
std::optional<credentials> credentials_of(const std::optional<std::string>& userinfo) {
  if (!userinfo) return std::nullopt;
  credentials c;
  const auto colon = userinfo->find(':');
  c.user = decoded(userinfo->substr(0, colon));
  if (colon != std::string_view::npos) c.password = decoded(userinfo->substr(colon + 1));
  c.basic = "Basic " + text::base64(c.user + ":" + c.password.value_or(""));
  return c;
}

}  // namespace

struct url::scheme_rule {
  bool socks5;  // a proxy's scheme
  const char* unsupported;
  const char* no_host;
};

const url::scheme_rule url::for_requests{false, "unsupported protocol scheme ", "no host in request URL"};
const url::scheme_rule url::for_proxies{true, "unsupported proxy scheme ", "no host"};

result<url> url::read(std::string_view text) { return read_as(text, "", for_requests); }

result<proxy_address> proxy_address::read(std::string_view text) {
  // "proxy.example:3128" and "10.0.0.1:3128" have no scheme: they name an HTTP proxy.
  const bool written_whole = text.find("://") != std::string_view::npos;
  auto u = url::read_as(text, written_whole ? "" : "http://", url::for_proxies);
  if (!u) return std::move(u).err();
  proxy_address p;
  p.destination_ = std::move(u->destination_);
  p.credentials_ = std::move(u->credentials_);
  p.read_from_ = std::move(u->read_from_);
  p.implied_ = u->implied_;
  return p;
}

std::string proxy_address::in_failures() const { return hidden(read_from_, implied_, true); }

result<url> url::read_as(std::string_view given, std::string_view implied, const scheme_rule& rule) {
  const std::string whole = std::string(implied) + std::string(given);
  auto parts = read_reference(whole);
  if (!parts) return error(quoted(hidden(whole, implied.size(), false)) + ": " + parts.err().text);
  url u;
  u.parts_ = std::move(parts.value());
  u.finish(rule);
  u.read_from_ = whole;
  u.implied_ = implied.size();
  return u;
}

result<url> url::resolve(std::string_view location) const {
  auto read = read_reference(location);
  if (!read) return error(quoted(hidden(location, 0, false)) + ": " + read.err().text);
  components& ref = read.value();

  // Section 5.2.2, the strict form: a reference with a scheme keeps its own.
  url target;
  components& t = target.parts_;
  const components& base = parts_;
  if (ref.scheme) {
    t = {std::move(ref.scheme), std::move(ref.authority), remove_dot_segments(ref.path), std::move(ref.query), {}};
  } else {
    t.scheme = base.scheme;
    if (ref.authority) {
      t.authority = std::move(ref.authority);
      t.path = remove_dot_segments(ref.path);
      t.query = std::move(ref.query);
    } else {
      t.authority = base.authority;
      if (ref.path.empty()) {
        t.path = base.path;
        t.query = ref.query ? std::move(ref.query) : base.query;
      } else if (ref.path.front() == '/') {
        t.path = remove_dot_segments(ref.path);
        t.query = std::move(ref.query);
      } else {
        // Section 5.2.3: the reference's path after the base's directory.
        std::string merged;
        if (base.authority && base.path.empty()) {
          merged = "/" + ref.path;
        } else {
          const auto slash = base.path.rfind('/');
          merged = (slash == std::string::npos ? std::string() : base.path.substr(0, slash + 1)) + ref.path;
        }
        t.path = remove_dot_segments(merged);
        t.query = std::move(ref.query);
      }
    }
  }
  t.fragment = std::move(ref.fragment);
  target.finish(for_requests);
  target.read_from_ = std::string(location);
  target.resolved_ = true;
  return target;
}

std::string url::text() const { return composed(parts_); }

std::string url::as_read() const { return hidden(read_from_, implied_, true); }

std::string url::in_failures() const { return resolved_ ? hidden(text(), 0, true) : as_read(); }

// Section 5.3.
std::string url::composed(const components& parts) {
  std::string out;
  if (parts.scheme) out += *parts.scheme + ":";
  if (parts.authority) out += "//" + parts.authority->whole;
  out += parts.path;
  if (parts.query) out += "?" + *parts.query;
  if (parts.fragment) out += "#" + *parts.fragment;
  return out;
}

void url::finish(const scheme_rule& rule) {
  const std::string_view scheme_text = scheme();
  const auto named = scheme_named(scheme_text);
  const bool usable = named && (rule.socks5 || *named != scheme::socks5);
  if (!usable) {
    destination_ = error(rule.unsupported + quoted(scheme_text));
    return;
  }
  if (!parts_.authority || parts_.authority->host.empty()) {
    destination_ = error(rule.no_host);
    return;
  }
  const authority_text& authority = *parts_.authority;
  host_as_written_ = authority.host.starts_with("[") ? authority.host : decoded(authority.host);
  port_as_written_ = authority.after_host;
  destination_ = destination_of(*named, *host_as_written_, port_as_written_);
  credentials_ = credentials_of(authority.userinfo);
}

}  // namespace tiwo::uri
