#pragma once

#include <cstdlib>
#include <string>

namespace testsupport {

// Sets or removes a variable of this process's environment, which programs it starts inherit.
inline void SetEnvironment(const char* name, const std::string& value) {
#ifdef _WIN32
    ::_putenv_s(name, value.c_str());
#else
    ::setenv(name, value.c_str(), 1);
#endif
}

inline void UnsetEnvironment(const char* name) {
#ifdef _WIN32
    ::_putenv_s(name, ""); // an empty value removes the variable there
#else
    ::unsetenv(name);
#endif
}

} // namespace testsupport
