#include "core/common/DomJson.h"

#include <cstdint>
#include <string>
#include <string_view>

Json DomJson::toJson(simdjson::dom::element v)
{
    namespace dom = simdjson::dom;
    switch (v.type()) {
    case dom::element_type::STRING: return Json(std::string(std::string_view(v.get_string())));
    case dom::element_type::BOOL: return Json(bool(v.get_bool()));
    case dom::element_type::NULL_VALUE: return Json();
    case dom::element_type::INT64: return Json(int64_t(v.get_int64()));
    case dom::element_type::UINT64: return Json(uint64_t(v.get_uint64()));
    case dom::element_type::DOUBLE: return Json(double(v.get_double()));
    case dom::element_type::ARRAY: {
        Json out = Json::array();
        for (dom::element e : dom::array(v)) out.push_back(toJson(e));
        return out;
    }
    case dom::element_type::OBJECT: {
        Json out = Json::object();
        for (dom::key_value_pair kv : dom::object(v)) out[std::string(kv.key)] = toJson(kv.value);
        return out;
    }
    }
    return Json();
}
