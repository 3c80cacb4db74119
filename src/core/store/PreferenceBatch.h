#pragma once
#include "core/common/Json.h"

#include <QString>
#include <utility>
#include <vector>

// Several values of the preferences store (strings, bools, numbers) in one replacement of its
// file: all of them reach it or none does, for a merge of many keys that a kill must not
// leave half done. Each key is then told changed, as a single write tells it.
namespace PreferenceBatch {
bool setValues(const std::vector<std::pair<QString, Json>>& values);
}
