#pragma once
// The user's home folder: $HOME when it is absolute, else the password database entry.
#include <string>

namespace plat::detail {

std::string UserHomeFolder();

}  // namespace plat::detail
