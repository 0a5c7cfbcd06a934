#pragma once

#include <optional>
#include <string>
#include <utility>
#include <variant>

namespace kesmor {

// An expected failure. The message is the exact text that is shown to the user
// or with which a command is rejected.
struct Error {
    std::string message;
};

template<typename T>
class [[nodiscard]] Result {
public:
    Result(T value)
        : m_state(std::in_place_index<0>, std::move(value))
    {
    }
    Result(Error error)
        : m_state(std::in_place_index<1>, std::move(error))
    {
    }

    bool ok() const { return m_state.index() == 0; }
    explicit operator bool() const { return ok(); }

    T& value() & { return std::get<0>(m_state); }
    T const& value() const& { return std::get<0>(m_state); }
    T value() && { return std::get<0>(std::move(m_state)); }
    T* operator->() { return &value(); }
    T const* operator->() const { return &value(); }

    Error const& error() const { return std::get<1>(m_state); }
    Error release_error() { return std::get<1>(std::move(m_state)); }

private:
    std::variant<T, Error> m_state;
};

template<>
class [[nodiscard]] Result<void> {
public:
    Result() = default;
    Result(Error error)
        : m_error(std::move(error))
    {
    }

    bool ok() const { return !m_error.has_value(); }
    explicit operator bool() const { return ok(); }
    void value() const { }

    Error const& error() const { return *m_error; }
    Error release_error() { return std::move(*m_error); }

private:
    std::optional<Error> m_error;
};

namespace detail {
template<typename T>
T take_value(Result<T>&& r) { return std::move(r).value(); }
inline void take_value(Result<void>&&) { }
}

}

// Evaluates a Result expression; on error returns the error from the enclosing
// function, otherwise yields the value. A GCC statement expression.
#define KESMOR_TRY(expr)                                                      \
    ({                                                                        \
        auto _kesmor_try_result = (expr);                                     \
        if (!_kesmor_try_result.ok())                                         \
            return _kesmor_try_result.release_error();                        \
        ::kesmor::detail::take_value(std::move(_kesmor_try_result));          \
    })
