#pragma once
// The system's certificate library (crypt32.dll), loaded when first needed.
//
// Windows takes only its known DLLs (the KnownDLLs list) from its own folder
// whatever the search order says; any other library a program imports is
// looked for in the program's folder first. tiwo.exe runs from download
// folders, so it imports none of those: crypt32 is loaded from the system
// folder alone, the first time a chain is to be judged, and its functions
// are looked up once. Windows only.

// The chain parameters with the time limit for fetching issuers: included
// before any other system header, so that every user sees the same
// structures.
#define CERT_CHAIN_PARA_HAS_EXTRA_FIELDS
#include <windows.h>
#include <wincrypt.h>

#include <string_view>

#include "error.hpp"

namespace tiwo::platform {

// The library of that file name from the system folder alone; or why it
// cannot be had, naming it.
result<HMODULE> load_from_system_folder(std::wstring_view name);

// The functions of crypt32 the chain engine's judgement uses.
struct crypt32_functions {
  decltype(&CertOpenStore) open_store;
  decltype(&CertCloseStore) close_store;
  decltype(&CertAddEncodedCertificateToStore) add_encoded_certificate;
  decltype(&CertFreeCertificateContext) free_certificate;
  decltype(&CertGetCertificateChain) get_chain;
  decltype(&CertFreeCertificateChain) free_chain;
  decltype(&CertVerifyCertificateChainPolicy) verify_chain_policy;
};

// The functions, from the library in the system folder, loaded on the first
// call; or why they cannot be had, naming the library. Every later call
// gives the same answer.
const result<crypt32_functions>& crypt32();

}  // namespace tiwo::platform
