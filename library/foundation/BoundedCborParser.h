// nlohmann's document parser with a bound on nesting, for CBOR that comes from outside: the parser
// descends one call per container, so that a hostile document could otherwise exhaust the stack.
// Private to the library and its tools.
#pragma once

#include <nlohmann/json.hpp>

#include <cstddef>

namespace kaleon {

// Parses into root through nlohmann::json::sax_parse; containers nested deeper than maxDepth stop
// the parse (sax_parse answers false).
template <class Json, int maxDepth>
struct BoundedCborParser : nlohmann::detail::json_sax_dom_parser<Json> {
    using Base = nlohmann::detail::json_sax_dom_parser<Json>;
    explicit BoundedCborParser(Json& root) : Base(root, false) {}
    int depth = 0;
    bool start_object(std::size_t n) { return ++depth <= maxDepth && Base::start_object(n); }
    bool end_object() { return --depth, Base::end_object(); }
    bool start_array(std::size_t n) { return ++depth <= maxDepth && Base::start_array(n); }
    bool end_array() { return --depth, Base::end_array(); }
};

}  // namespace kaleon
