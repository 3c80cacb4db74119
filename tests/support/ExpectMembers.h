#pragma once
// A table of the members a JSON object must hold, checked one by one.
#include "core/common/Json.h"

#include <gtest/gtest.h>
#include <initializer_list>
#include <utility>

// Checks that `object` holds each (key, value) of `expected`, naming every key that differs
// or is missing.
inline void expectMembers(const Json& object, std::initializer_list<std::pair<const char*, Json>> expected)
{
    for (const auto& [key, value] : expected) {
        const auto it = object.find(key);
        if (it == object.end()) ADD_FAILURE() << "no member " << key;
        else EXPECT_EQ(*it, value) << key;
    }
}
