#pragma once
// The update plan that the program writes and the updater carries out.

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "utils/error.h"
#include "utils/json.h"

namespace quorvel::updateapply {

// One replacement: the downloaded copy and the file it replaces.
struct File {
  std::string Staged;
  std::string Target;  // need not exist yet
};

struct Plan {
  std::string AppDir;    // the installation folder, absolute
  std::string ExeName;   // the main executable's file name in it
  std::int64_t PID = 0;  // the program that wrote the plan; 0 or less: nothing to wait for
  std::vector<File> Files;
};

Status decodeInto(const json::Value& v, File& out);
Status decodeInto(const json::Value& v, Plan& out);
json::Value toJson(const File& f);

// Two-space indentation, keys in record order, no line feed at the end.
std::string encodePlan(const Plan& plan);

// Reads and parses the plan file; errors unwrapped.
Result<Plan> Load(const std::filesystem::path& planPath);

}  // namespace quorvel::updateapply
