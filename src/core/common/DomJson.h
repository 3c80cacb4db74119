#pragma once
// The record form of a value parsed by simdjson's DOM parser, for the readers that parse large
// stored files with it and build records only of the parts they keep.
#include "core/common/Json.h"

#include <simdjson.h>

namespace DomJson {
Json toJson(simdjson::dom::element value);
}
