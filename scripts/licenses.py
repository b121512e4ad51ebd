"""The licence of each component a program is made of, read from where it is
written down, never typed in:

  - a Debian package's copyright file (/usr/share/doc/<package>/copyright).
    In the machine-readable format, the paragraphs whose files the component
    is built from (BUILT_FROM) give its licences, copyright lines and texts;
    a file in the older free form is read by a reader of its own
    (FREE_FORM_READERS), which finds the sentence that grants the licence;
  - a full licence text (OpenSSL's LICENSE.txt, our own LICENSE), known by
    its terms being those of a text in /usr/share/common-licenses.

Debian's short licence names become SPDX identifiers through SPDX_IDS; a
name missing there stops the build, so that a new licence is looked at by a
person before it is shipped.
"""
import pathlib
import re

COMMON_LICENSES = pathlib.Path("/usr/share/common-licenses")

# Debian's short licence names (copyright-format 1.0 and the names these
# packages use) and the SPDX identifier each stands for. Licences SPDX has
# no identifier for get a LicenseRef- of the same name.
SPDX_IDS = {
    "Apache-2.0": "Apache-2.0",
    "BSD-2-clause-NetBSD": "BSD-2-Clause",
    "BSD-3-clause": "BSD-3-Clause",
    "BSD-3-clause-Lockless": "BSD-3-Clause",
    "BSL-1.0": "BSL-1.0",
    "David-Gay": "LicenseRef-David-Gay",
    "expat": "MIT",
    "GPL-2+": "GPL-2.0-or-later",
    "GPL-3+": "GPL-3.0-or-later",
    "ISC": "ISC",
    "Keith-Marshall": "LicenseRef-Keith-Marshall",
    "LGPL-2.1+": "LGPL-2.1-or-later",
    "LGPL-3+": "LGPL-3.0-or-later",
    "Lucent": "LicenseRef-Lucent",
    "Permissive-Sun": "SunPro",
    "public-domain": "LicenseRef-public-domain",
    "Unicode": "LicenseRef-Unicode",
    "ZPL-2.1": "ZPL-2.1",
    "Zlib": "Zlib",
}

# Which part of its Debian source each component's linked file is built
# from, as the copyright file names paths: (included, excluded) path
# prefixes, "" for the whole tree. Tests, examples, contributed extras and
# the packaging are never linked in.
BUILT_FROM = {
    "zlib": ([""], ["contrib/", "debian/"]),
    "isa-l": ([""], ["debian/"]),
    "libidn2": ([""], ["debian/", "doc/", "tests/"]),
    # The C runtime; profiling support (profile/) is linked only with -pg.
    "mingw-w64-crt": (["mingw-w64-crt/"], ["mingw-w64-crt/profile/"]),
    "winpthreads": (["mingw-w64-libraries/winpthreads/"], ["mingw-w64-libraries/winpthreads/tests_pthread/"]),
}




class LicenseError(Exception):
    pass


class Text:
    """One licence text a binary copy carries: the SPDX identifier it is the
    text (or grant) of, where it was read, and its words. A text that lives
    in /usr/share/common-licenses is named by that file (common) and written
    once in the notices, whoever refers to it."""

    def __init__(self, spdx, source, body, common=None):
        self.spdx, self.source, self.body, self.common = spdx, source, body, common


class License:
    """A component's licence: an SPDX expression, where it was read, the
    copyright lines and the texts that go with it."""

    def __init__(self, expression, source, copyrights, texts):
        self.expression, self.source = expression, source
        self.copyrights, self.texts = copyrights, texts


def spdx(name, where):
    if name not in SPDX_IDS:
        raise LicenseError(f"{where}: licence name {name!r} has no SPDX identifier in scripts/licenses.py")
    return SPDX_IDS[name]


def common_license(name, spdx_id):
    path = COMMON_LICENSES / name
    if not path.is_file():
        raise LicenseError(f"no {path}")
    return Text(spdx_id, str(path), path.read_text(), common=name)


def referred_common_licenses(text):
    """The texts of /usr/share/common-licenses that a text points to."""
    return re.findall(r"/usr/share/common-licenses/([A-Za-z0-9.+-]*[A-Za-z0-9])", text)


def expression(names, where):
    """A Debian licence field ("LGPL-3+ or GPL-2+", "A and B") as SPDX."""
    words = re.split(r",?\s+(and|or)\s+", names.strip(), flags=re.I)
    out = [spdx(words[0], where)]
    for op, name in zip(words[1::2], words[2::2]):
        out += [op.upper(), spdx(name, where)]
    return " ".join(out)


def conjunction(expressions):
    """Several licences that all apply, each once, in the order met."""
    unique = list(dict.fromkeys(expressions))
    if len(unique) == 1:
        return unique[0]
    return " AND ".join(f"({e})" if " OR " in e else e for e in unique)


def normalized(text):
    return " ".join(text.replace("https://", "http://").split())


def terms(text):
    """A full licence text from its terms on (the heading and addresses above
    them differ between copies), to its end of terms where it marks one."""
    t = normalized(text)
    start = t.find("TERMS AND CONDITIONS")
    end = t.find("END OF TERMS AND CONDITIONS")
    return t[max(start, 0):end if end >= 0 else len(t)]


def identify_full_text(text, where):
    """The SPDX identifier of a full licence text: the common licence whose
    terms it carries word for word."""
    mine = terms(text)
    for path in sorted(COMMON_LICENSES.iterdir()):
        if path.is_file() and len(terms(path.read_text())) > 1000 and terms(path.read_text()) == mine:
            return spdx(path.name, where)
    raise LicenseError(f"{where}: not the text of any licence in {COMMON_LICENSES}")


def from_full_text(text, source):
    spdx_id = identify_full_text(text, source)
    return License(spdx_id, source, [], [Text(spdx_id, source, text)])


# ---- Debian copyright files, machine-readable (copyright-format 1.0) ----

def paragraphs(text):
    """deb822 paragraphs: {field: value}, continuation lines kept."""
    out, fields, name = [], {}, None
    for line in text.splitlines() + [""]:
        if not line.strip():
            if fields:
                out.append(fields)
            fields, name = {}, None
        elif line[0] in " \t" and name:
            fields[name] += "\n" + line
        elif ":" in line and not line.startswith("#"):
            name, value = line.split(":", 1)
            fields[name] = value.strip()
    return out


def license_body(value):
    """A License field's text below its first line, as written."""
    lines = value.split("\n")[1:]
    return "\n".join("" if l.strip() == "." else l[1:] for l in lines).strip("\n")


def covers(pattern, directory):
    """A Files pattern that matches every file under directory."""
    return pattern == "*" or (pattern.endswith("*") and directory.startswith(pattern[:-1]))


def applicable(stanzas, included, excluded):
    """The Files paragraphs that govern the files under the included
    directories: the last one covering each directory whole (the last match
    wins), and those after it naming files inside it."""
    chosen = set()
    for directory in included:
        last = max((i for i, s in enumerate(stanzas) if any(covers(p, directory) for p in s["patterns"])), default=None)
        if last is None:
            raise LicenseError(f"no Files paragraph covers {directory or 'the source'}")
        chosen.add(last)
        for i, s in enumerate(stanzas[last + 1:], last + 1):
            inside = [p for p in s["patterns"] if p.startswith(directory) and not any(p.startswith(x) for x in excluded)]
            if inside:
                chosen.add(i)
    return [stanzas[i] for i in sorted(chosen)]


def from_dep5(text, component, source, parts=None):
    """parts: (included, excluded) as in BUILT_FROM, for a component that is
    not there (a Boost library: its own headers)."""
    parts = parts or BUILT_FROM.get(component)
    if parts is None:
        raise LicenseError(f"{source}: scripts/licenses.py does not say which part of it {component} is built from")
    paras = paragraphs(text)
    stanzas = [{"patterns": p["Files"].split(), "license": p.get("License", ""), "copyright": p.get("Copyright", "")}
               for p in paras if "Files" in p]
    standalone = {}
    for p in paras:
        if "Files" not in p and "License" in p:
            standalone.setdefault(p["License"].split("\n")[0].strip(), license_body(p["License"]))
    chosen = applicable(stanzas, *parts)
    expressions, copyrights, texts, seen = [], [], [], set()
    for s in chosen:
        names = s["license"].split("\n")[0].strip()
        expressions.append(expression(names, source))
        copyrights += [l.strip() for l in s["copyright"].split("\n") if l.strip()]
        for name in re.split(r",?\s+(?:and|or)\s+", names, flags=re.I):
            if name in seen:
                continue
            seen.add(name)
            body = license_body(s["license"]) if name == names else ""
            body = body or standalone.get(name, "")
            if not body:
                raise LicenseError(f"{source}: no text for licence {name}")
            spdx_id = spdx(name, source)
            texts.append(Text(spdx_id, f"licence {name} of the copyright file", body))
            texts += [common_license(c, spdx_id) for c in referred_common_licenses(body)]
    return License(conjunction(expressions), source, list(dict.fromkeys(copyrights)), texts)


# ---- Debian copyright files in free form ----

def sentence(text, words, source):
    """Where a sentence stands in a free-form text, blanks aside."""
    pattern = r"\s+".join(re.escape(w) for w in words.split())
    m = re.search(pattern, text)
    if not m:
        raise LicenseError(f"{source}: no longer says {words!r}")
    return m


def gcc_runtime(library):
    """GCC's runtime libraries: GPL-3 or later with the Runtime Library
    Exception, where the copyright file lists the library among them."""
    def read(text, source):
        m = sentence(text, "The following runtime libraries are licensed under the terms of the GNU General "
                           "Public License (v3 or later) with version 3.1 of the GCC Runtime Library Exception",
                     source)
        listed = re.match(r"[^\n]*\n\n((?: - [^\n]*\n(?:   [^\n]*\n)*)+)", text[m.end():])
        if not listed or not re.search(rf"^ - {re.escape(library)}\b", listed.group(1), re.M):
            raise LicenseError(f"{source}: {library} is not among the runtime libraries under the exception")
        start = sentence(text, "GCC RUNTIME LIBRARY EXCEPTION", source).start()
        end = sentence(text[start:], "requirements of the license of GCC.", source).end()
        holder = sentence(text, "GCC is Copyright (C)", source)
        copyright = " ".join(text[holder.start():].split("\n\n")[0].split())
        return License("GPL-3.0-or-later WITH GCC-exception-3.1", source, [copyright],
                       [Text("GCC-exception-3.1", "the copyright file", text[start:start + end]),
                        common_license("GPL-3", "GPL-3.0-or-later")])
    return read


def glibc(text, source):
    """The GNU C library: most of it under the LGPL 2.1 or later."""
    sentence(text, "Most of the GNU C library is under the following copyright:", source)
    grant = sentence(text, "modify it under the terms of the GNU Lesser General Public License as published "
                           "by the Free Software Foundation; either version 2.1 of the License, or (at your "
                           "option) any later version.", source)
    copyright = re.search(r"Copyright \(C\) [^\n]*", text[:grant.start()])
    return License("LGPL-2.1-or-later", source, [copyright.group(0)] if copyright else [],
                   [common_license("LGPL-2.1", "LGPL-2.1-or-later")])


def sanitizer(text, source):
    """GCC's sanitizer runtimes (the sanitizer build's, never shipped): the
    LLVM project's terms, an NCSA and an MIT text, both carried."""
    start = sentence(text, "The libsanitizer libraries (libasan, liblsan, libtsan, libubsan) are licensed "
                           "under the following terms:", source).end()
    end = start + sentence(text[start:], "OUT OF OR IN CONNECTION WITH THE SOFTWARE OR THE USE OR OTHER "
                                         "DEALINGS IN THE SOFTWARE.", source).end()
    body = text[start:end].strip("\n")
    copyright = re.search(r"Copyright \(c\) [^\n]*", body)
    return License("NCSA AND MIT", source, [copyright.group(0)] if copyright else [],
                   [Text("NCSA", "the copyright file", body), Text("MIT", "the copyright file", body)])


FREE_FORM_READERS = {
    "libsanitizer": sanitizer,
    "libstdc++": gcc_runtime("libstdc++-v3"),
    "libgcc": gcc_runtime("libgcc"),
    "glibc": glibc,
}


def from_debian_package(component, package, parts=None):
    path = pathlib.Path("/usr/share/doc") / package / "copyright"
    if not path.is_file():
        raise LicenseError(f"{package} has no {path}")
    text = path.read_text()
    source = str(path)
    if re.match(r"Format:\s*\S*copyright-format", text):
        return from_dep5(text, component, source, parts)
    if component not in FREE_FORM_READERS:
        raise LicenseError(f"{source} is in free form and scripts/licenses.py has no reader for {component}")
    return FREE_FORM_READERS[component](text, source)
