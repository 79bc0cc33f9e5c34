#pragma once
// Checks of model files before they reach the speech library. The library
// ends the whole process when a model file exists but cannot be parsed, so a
// damaged or half-downloaded file must be caught here, where it can still be
// reported.

#include <string>

#include "utils/error.h"

namespace quorvel {

// The file exists, is a regular file (or a link to one), is not empty and can be read.
Status checkModelFile(const std::string& path);

// checkModelFile, and the bytes have the outline of a whole ONNX model: a
// sequence of well-formed top-level protobuf fields that ends exactly at the
// end of the file and holds the format version and a graph.
Status checkOnnxModelFile(const std::string& path);

}  // namespace quorvel
