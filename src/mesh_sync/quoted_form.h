// The values the radio client hands over (LogValue) and their quoted form, as the routing log
// writes them.
#pragma once

#include "python_float.h"

#include <QByteArray>
#include <QString>

#include <concepts>
#include <cstddef>
#include <utility>
#include <variant>
#include <vector>

// One value of a radio event: none, truth value, integer, real, text, bytes, list, or a map
// from text keys to values that keeps the order in which its keys were first inserted.
class LogValue {
public:
    enum class Kind { None, Bool, Integer, Real, Text, Bytes, List, Map };
    using List = std::vector<LogValue>;
    using Entry = std::pair<QString, LogValue>;
    using Map = std::vector<Entry>;

    LogValue() = default;
    LogValue(std::nullptr_t) {}
    LogValue(bool b) : v_(b) {}
    // Unsigned 64-bit values are left out on purpose: they may not fit and would silently wrap.
    template <std::integral T>
    requires(!std::same_as<T, bool> && (std::signed_integral<T> || sizeof(T) < sizeof(qint64)))
        LogValue(T i)
        : v_(static_cast<qint64>(i))
    {
    }
    template <std::floating_point T> LogValue(T d) : v_(static_cast<double>(d)) {}
    LogValue(QString s) : v_(std::move(s)) {}
    LogValue(QByteArray b) : v_(std::move(b)) {}
    LogValue(List l) : v_(std::move(l)) {}
    LogValue(Map m) : v_(std::move(m)) {}
    // A C string would otherwise turn into a truth value.
    LogValue(const char*) = delete;

    Kind kind() const { return static_cast<Kind>(v_.index()); }
    bool is_none() const { return kind() == Kind::None; }
    bool as_bool() const { return std::get<bool>(v_); }
    qint64 as_integer() const { return std::get<qint64>(v_); }
    double as_real() const { return std::get<double>(v_); }
    const QString& as_text() const { return std::get<QString>(v_); }
    const QByteArray& as_bytes() const { return std::get<QByteArray>(v_); }
    const List& as_list() const { return std::get<List>(v_); }
    const Map& as_map() const { return std::get<Map>(v_); }

    // Map only: sets `key`, replacing an earlier value in its place or appending a new entry.
    // A value of any other kind becomes an empty map first.
    void insert(const QString& key, LogValue value);
    // Map only: the value under `key`, or nullptr (also for a value that is not a map).
    const LogValue* find(const QString& key) const;

    friend bool operator==(const LogValue&, const LogValue&) = default;

private:
    // The alternatives' order matches Kind.
    std::variant<std::monostate, bool, qint64, double, QString, QByteArray, List, Map> v_;
};

// Text between quotes with escapes: single quotes unless the text holds a single quote and no
// double quote; every character that is not printable as \xhh, \uhhhh or \Uhhhhhhhh.
QString quoted(const QString& text);
// Any value: None, True/False, decimal integers, reals as format_real_python, b'..' bytes,
// [a, b] lists and {'k': v} maps in insertion order.
QString quoted(const LogValue& value);
