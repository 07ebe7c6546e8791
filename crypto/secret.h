#pragma once
#include <algorithm>
#include <concepts>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <ranges>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "crypto/secure_wipe.h"

namespace qxv::crypto {

// Zeroes memory before handing it back, so a buffer that grows, is replaced
// or dies leaves no key behind. Upstream is where the memory comes from.
template <typename T, typename Upstream = std::allocator<T>>
class WipingAllocator {
public:
    using value_type = T;
    template <typename U>
    struct rebind {
        using other = WipingAllocator<U, typename std::allocator_traits<Upstream>::template rebind_alloc<U>>;
    };

    WipingAllocator() = default;
    template <typename U, typename V>
    WipingAllocator(const WipingAllocator<U, V>&) noexcept
    {
    }

    T* allocate(size_t count) { return Upstream().allocate(count); }
    void deallocate(T* data, size_t count) noexcept
    {
        SecureWipe(data, count * sizeof(T));
        Upstream().deallocate(data, count);
    }
    friend bool operator==(const WipingAllocator&, const WipingAllocator&) { return true; }
};

// A key or a password. Its storage is zeroed when the secret dies, is
// replaced, shrinks or grows; a move takes the storage along and leaves the
// source empty. It is never copied by accident: Clone() says so. There is no
// small-string buffer inside the object, so no copy escapes the wipe.
template <typename T, typename Allocator = WipingAllocator<T>>
class Secret {
public:
    Secret() = default;
    explicit Secret(size_t length) : value_(length) {}
    template <std::ranges::contiguous_range Range>
    requires(!std::same_as<std::remove_cvref_t<Range>, Secret> &&
             std::same_as<std::remove_cv_t<std::ranges::range_value_t<Range>>, T>) explicit Secret(const Range& value)
        : value_(std::ranges::begin(value), std::ranges::end(value))
    {
    }
    Secret(const Secret&) = delete;
    Secret& operator=(const Secret&) = delete;
    Secret(Secret&&) noexcept = default;
    Secret& operator=(Secret&&) noexcept = default;
    ~Secret() = default;

    Secret Clone() const
    {
        Secret copy;
        copy.value_ = value_;
        return copy;
    }

    T* data() { return value_.data(); }
    const T* data() const { return value_.data(); }
    size_t size() const { return value_.size(); }
    bool empty() const { return value_.empty(); }
    T* begin() { return value_.data(); }
    T* end() { return value_.data() + value_.size(); }
    const T* begin() const { return value_.data(); }
    const T* end() const { return value_.data() + value_.size(); }
    std::span<const T> View() const { return value_; }
    std::basic_string_view<T> Text() const requires(!std::same_as<T, uint8_t>)
    {
        return {value_.data(), value_.size()};
    }

    void PushBack(T value) { value_.push_back(value); }
    // A buffer outgrown on the way is handed back zeroed.
    void Append(std::span<const T> values) { value_.insert(value_.end(), values.begin(), values.end()); }
    // Zeroes the dropped tail: shrinking keeps the memory.
    void Resize(size_t length)
    {
        if (length < value_.size()) SecureWipe(value_.data() + length, (value_.size() - length) * sizeof(T));
        value_.resize(length);
    }
    // Gives the storage back, zeroed.
    void Clear() { Storage().swap(value_); }

    friend bool operator==(const Secret& a, const Secret& b) { return a.value_ == b.value_; }
    friend bool operator==(const Secret& a, std::span<const T> b) { return std::ranges::equal(a.value_, b); }

private:
    using Storage = std::vector<T, Allocator>;
    Storage value_;
};

// A password, or a text that carries one, where code wants a string: it is
// copied and assigned like one, and each copy wipes itself as a Secret does.
// Plain strings come in only on purpose (explicitly or through Take); what
// leaves is a view.
template <typename Char, typename Allocator = WipingAllocator<Char>>
class SecretString {
public:
    using value_type = Char;
    using View = std::basic_string_view<Char>;

    SecretString() = default;
    explicit SecretString(View text) : value_(text) {}
    SecretString(const SecretString& other) : value_(other.value_.Clone()) {}
    SecretString(SecretString&&) noexcept = default;
    SecretString& operator=(const SecretString& other)
    {
        value_ = other.value_.Clone();
        return *this;
    }
    SecretString& operator=(SecretString&&) noexcept = default;
    SecretString& operator=(View text)
    {
        value_ = Secret<Char, Allocator>(text);
        return *this;
    }
    ~SecretString() = default;

    // Takes the text of a string made by code that knows nothing of secrets
    // (a conversion, a line read) and zeroes that string, its small buffer
    // included, before it is given up.
    static SecretString Take(std::basic_string<Char>&& plain)
    {
        SecretString taken{View(plain)};
        plain.resize(plain.capacity());
        SecureWipe(plain.data(), plain.size() * sizeof(Char));
        plain.clear();
        return taken;
    }

    const Char* data() const { return value_.data(); }
    size_t size() const { return value_.size(); }
    bool empty() const { return value_.empty(); }
    const Char* begin() const { return value_.begin(); }
    const Char* end() const { return value_.end(); }
    View view() const { return value_.Text(); }
    operator View() const { return value_.Text(); }

    void push_back(Char c) { value_.PushBack(c); }
    void pop_back() { value_.Resize(value_.size() - 1); }
    SecretString& operator+=(View text)
    {
        value_.Append(text);
        return *this;
    }
    SecretString& operator+=(Char c)
    {
        value_.PushBack(c);
        return *this;
    }
    void clear() { value_.Clear(); }

    friend bool operator==(const SecretString& a, const SecretString& b) { return a.value_ == b.value_; }
    friend bool operator==(const SecretString& a, View b) { return a.view() == b; }

private:
    Secret<Char, Allocator> value_;
};

using SecretBytes = Secret<uint8_t>;
// The password of a job whose texts are String (std::string or std::u16string).
template <typename String>
using SecretText = Secret<typename String::value_type>;

}  // namespace qxv::crypto
