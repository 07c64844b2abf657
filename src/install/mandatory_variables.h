#pragma once

#include <initializer_list>
#include <string_view>

#include "config/vars.h"
#include "util/error.h"

namespace qel::install {

// "mandatory variable <name> is not defined" for the first of names whose string value is empty,
// in the order given; no error when every one holds a text.
Error requireVariables(const config::Vars& vars, std::initializer_list<std::string_view> names);

}  // namespace qel::install
