/*
 * Implements the insertion-ordered diagnostic mapping and its conversion to JSON. Entries sit in a
 * vector that is searched linearly, and set looks a key up before appending, which keeps keys
 * unique. The two to_json overloads call each other to walk nested values.
 */
#include "diagnostics/diagnostic_value.h"

#include "base/utf8_text.h"

namespace kalvoro {

// Going through set merges duplicates: {a:1, b:2, a:3} becomes {a:3, b:2}.
DiagMapping::DiagMapping(std::initializer_list<DiagEntry> entries)
{
    for (const auto &e : entries) {
        set(e.key, e.value);
    }
}

void DiagMapping::set(const std::string &key, DiagValue value)
{
    if (DiagValue *existing = find(key)) {
        *existing = std::move(value);
        return;
    }
    m_entries.push_back(DiagEntry{key, std::move(value)});
}

// The pointer can dangle once set appends an entry, because the vector may reallocate.
const DiagValue *DiagMapping::find(const std::string &key) const
{
    for (const auto &e : m_entries) {
        if (e.key == key) {
            return &e.value;
        }
    }
    return nullptr;
}

DiagValue *DiagMapping::find(const std::string &key)
{
    // Casting const away is allowed here because this overload is only called on a non-const
    // mapping.
    return const_cast<DiagValue *>(std::as_const(*this).find(key));
}

std::size_t DiagMapping::size() const
{
    return m_entries.size();
}
bool DiagMapping::empty() const
{
    return m_entries.empty();
}
std::vector<DiagEntry>::const_iterator DiagMapping::begin() const
{
    return m_entries.begin();
}
std::vector<DiagEntry>::const_iterator DiagMapping::end() const
{
    return m_entries.end();
}
// Order counts: the same entries inserted in a different order compare unequal.
bool DiagMapping::operator==(const DiagMapping &other) const
{
    return m_entries == other.m_entries;
}

bool DiagSequence::operator==(const DiagSequence &other) const
{
    return items == other.items;
}

std::string valid_utf8_text(const std::string &text)
{
    return is_valid_utf8(text) ? text : repaired_utf8(text);
}

nlohmann::ordered_json to_json(const DiagMapping &mapping)
{
    auto obj = nlohmann::ordered_json::object();
    for (const auto &e : mapping) {
        // When two keys become equal after repair, the later value wins at the earlier position.
        obj[valid_utf8_text(e.key)] = to_json(e.value);
    }
    return obj;
}

nlohmann::ordered_json to_json(const DiagValue &value)
{
    return std::visit(
        [](const auto &v) -> nlohmann::ordered_json {
            using T = std::decay_t<decltype(v)>;
            if constexpr (std::is_same_v<T, std::nullptr_t>) {
                return nullptr;
            } else if constexpr (std::is_same_v<T, DiagList>) {
                // Created explicitly as an array, so an empty list is written as [] and not as
                // null.
                auto arr = nlohmann::ordered_json::array();
                for (const auto &item : v) {
                    arr.push_back(to_json(item));
                }
                return arr;
            } else if constexpr (std::is_same_v<T, DiagSequence>) {
                auto arr = nlohmann::ordered_json::array();
                for (const auto &item : v.items) {
                    arr.push_back(to_json(item));
                }
                return arr;
            } else if constexpr (std::is_same_v<T, DiagMapping>) {
                return to_json(v);
            } else {
                // Booleans, numbers and text convert directly; unlike keys, text values are not
                // repaired here.
                return v;
            }
        },
        value.variant());
}

} // namespace kalvoro
