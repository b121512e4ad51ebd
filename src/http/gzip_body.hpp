#pragma once
// gzip decoding over a body with the decompressor given, so that every
// decompressor a build has can be run through the one reader.

#include <memory>

#include "http/body.hpp"
#include "http/inflater.hpp"

namespace tiwo::http {

// Decodes gzip (one or more members) from inner with decoder, which may be
// empty when it could not be set up: reading then fails.
std::unique_ptr<body_reader> gzip_body(std::unique_ptr<body_reader> inner, std::unique_ptr<inflater> decoder);

}  // namespace tiwo::http
