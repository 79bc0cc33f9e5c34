/*
 * Changes one environment variable for a scope: the constructor notes the old value before it
 * writes the new one, and the destructor writes the old one back.
 */
#include "support/scoped_env.h"

#include <stdlib.h>

namespace quorvel::testing {
namespace {

void put(const std::string& name, const std::optional<std::string>& value) {
#ifdef _WIN32
  // An empty value removes the variable here.
  ::_putenv_s(name.c_str(), value ? value->c_str() : "");
#else
  if (value) {
    ::setenv(name.c_str(), value->c_str(), 1);
  } else {
    ::unsetenv(name.c_str());
  }
#endif
}

}  // namespace

ScopedEnv::ScopedEnv(std::string name, std::optional<std::string> value) : name_(std::move(name)) {
  // Copied before put runs, since changing the environment may invalidate getenv's pointer; a
  // variable that was unset leaves old_ empty.
  if (const char* v = ::getenv(name_.c_str())) old_ = v;
  put(name_, value);
}

ScopedEnv::~ScopedEnv() { put(name_, old_); }

}  // namespace quorvel::testing
