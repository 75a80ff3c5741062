#pragma once

#include <QString>

#include <nlohmann/json.hpp>

#include <cstdint>
#include <initializer_list>
#include <string>
#include <utility>
#include <variant>
#include <vector>

namespace kalvoro {

class DiagValue;
struct DiagEntry;

// A mapping from text keys that keeps insertion order. Setting an existing key
// replaces its value in place, so the key keeps its first position.
class DiagMapping
{
public:
    DiagMapping() = default;
    DiagMapping(std::initializer_list<DiagEntry> entries);

    void set(const std::string &key, DiagValue value);
    const DiagValue *find(const std::string &key) const;
    DiagValue *find(const std::string &key);
    bool contains(const std::string &key) const { return find(key) != nullptr; }

    std::size_t size() const;
    bool empty() const;
    const std::vector<DiagEntry> &entries() const { return m_entries; }
    std::vector<DiagEntry>::const_iterator begin() const;
    std::vector<DiagEntry>::const_iterator end() const;

    bool operator==(const DiagMapping &other) const;

private:
    std::vector<DiagEntry> m_entries;
};

// A list whose length is fixed by its maker (a tuple); written to JSON as a list.
struct DiagSequence
{
    std::vector<DiagValue> items;
    bool operator==(const DiagSequence &other) const;
};

using DiagList = std::vector<DiagValue>;

// The one value type of breadcrumbs, log extras and the crash context.
class DiagValue
{
public:
    using Variant = std::variant<std::nullptr_t, bool, std::int64_t, double, std::string, DiagList,
                                 DiagSequence, DiagMapping>;

    // Defined below DiagEntry: building the variant needs every alternative
    // complete, and clang checks that where the body stands.
    DiagValue();
    DiagValue(std::nullptr_t);
    DiagValue(bool b);
    DiagValue(int i);
    DiagValue(long i);
    DiagValue(long long i);
    DiagValue(unsigned int i);
    DiagValue(double d);
    DiagValue(const char *s);
    DiagValue(std::string s);
    DiagValue(const QString &s);
    DiagValue(DiagList l);
    DiagValue(DiagSequence s);
    DiagValue(DiagMapping m);

    bool is_null() const { return std::holds_alternative<std::nullptr_t>(m_value); }
    bool is_text() const { return std::holds_alternative<std::string>(m_value); }
    bool is_list() const { return std::holds_alternative<DiagList>(m_value); }
    bool is_sequence() const { return std::holds_alternative<DiagSequence>(m_value); }
    bool is_mapping() const { return std::holds_alternative<DiagMapping>(m_value); }

    const std::string &text() const { return std::get<std::string>(m_value); }
    const DiagList &list() const { return std::get<DiagList>(m_value); }
    const DiagSequence &sequence() const { return std::get<DiagSequence>(m_value); }
    const DiagMapping &mapping() const { return std::get<DiagMapping>(m_value); }

    const Variant &variant() const { return m_value; }
    bool operator==(const DiagValue &other) const { return m_value == other.m_value; }

private:
    Variant m_value;
};

struct DiagEntry
{
    std::string key;
    DiagValue value;
    bool operator==(const DiagEntry &other) const = default;
};

inline DiagValue::DiagValue() : m_value(nullptr) {}
inline DiagValue::DiagValue(std::nullptr_t) : m_value(nullptr) {}
inline DiagValue::DiagValue(bool b) : m_value(b) {}
inline DiagValue::DiagValue(int i) : m_value(std::int64_t{i}) {}
inline DiagValue::DiagValue(long i) : m_value(std::int64_t{i}) {}
inline DiagValue::DiagValue(long long i) : m_value(std::int64_t{i}) {}
inline DiagValue::DiagValue(unsigned int i) : m_value(std::int64_t{i}) {}
inline DiagValue::DiagValue(double d) : m_value(d) {}
inline DiagValue::DiagValue(const char *s) : m_value(std::string(s)) {}
inline DiagValue::DiagValue(std::string s) : m_value(std::move(s)) {}
inline DiagValue::DiagValue(const QString &s) : m_value(s.toStdString()) {}
inline DiagValue::DiagValue(DiagList l) : m_value(std::move(l)) {}
inline DiagValue::DiagValue(DiagSequence s) : m_value(std::move(s)) {}
inline DiagValue::DiagValue(DiagMapping m) : m_value(std::move(m)) {}

// The text as JSON output writes it: invalid UTF-8 replaced by U+FFFD. Keys
// pass through it, so two keys that differ only in invalid bytes meet in one
// member instead of appearing twice.
std::string valid_utf8_text(const std::string &text);

// JSON form: mappings keep their order, sequences become lists.
nlohmann::ordered_json to_json(const DiagValue &value);
nlohmann::ordered_json to_json(const DiagMapping &mapping);

} // namespace kalvoro
