#include "platform/crypt32_win.hpp"

#include <type_traits>

#include "platform/system_reason_win.hpp"
#include "platform/wide_text_win.hpp"

namespace tiwo::platform {

result<HMODULE> load_from_system_folder(std::wstring_view name) {
  // Never from the program's folder or the working directory; what the
  // library itself imports is looked for in the system folder too. It stays
  // loaded for the rest of the process.
  const std::wstring file(name);
  HMODULE library = LoadLibraryExW(file.c_str(), nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32);
  if (!library) return error("cannot load " + narrow(name) + " from the system folder: " + system_reason(GetLastError()));
  return library;
}

namespace {

result<crypt32_functions> load() {
  auto loaded = load_from_system_folder(L"crypt32.dll");
  if (!loaded) return std::move(loaded).err();
  HMODULE library = loaded.value();

  crypt32_functions f{};
  const char* missing = nullptr;
  const auto find = [&](const char* name, auto& function) {
    if (missing) return;
    // From the system's generic function pointer to the function's own type.
    function = reinterpret_cast<std::remove_reference_t<decltype(function)>>(
        reinterpret_cast<void*>(GetProcAddress(library, name)));
    if (!function) missing = name;
  };
  find("CertOpenStore", f.open_store);
  find("CertCloseStore", f.close_store);
  find("CertAddEncodedCertificateToStore", f.add_encoded_certificate);
  find("CertFreeCertificateContext", f.free_certificate);
  find("CertGetCertificateChain", f.get_chain);
  find("CertFreeCertificateChain", f.free_chain);
  find("CertVerifyCertificateChainPolicy", f.verify_chain_policy);
  if (missing) return error(std::string("crypt32.dll from the system folder has no ") + missing);
  return f;
}

}  // namespace

const result<crypt32_functions>& crypt32() {
  static const result<crypt32_functions> loaded = load();
  return loaded;
}

}  // namespace tiwo::platform
