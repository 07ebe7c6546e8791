#include "crypto/secret.h"

#include <gtest/gtest.h>

#include <string>
#include <type_traits>
#include <vector>

namespace qxv::crypto {
namespace {

// Sees each buffer as it is handed back, before it is freed.
struct Returned {
    static inline std::vector<std::vector<uint8_t>> buffers;
};

template <typename T>
struct RecordingAllocator {
    using value_type = T;
    RecordingAllocator() = default;
    template <typename U>
    RecordingAllocator(const RecordingAllocator<U>&) noexcept
    {
    }
    T* allocate(size_t count) { return std::allocator<T>().allocate(count); }
    void deallocate(T* data, size_t count)
    {
        const auto* bytes = reinterpret_cast<const uint8_t*>(data);
        Returned::buffers.emplace_back(bytes, bytes + count * sizeof(T));
        std::allocator<T>().deallocate(data, count);
    }
    friend bool operator==(const RecordingAllocator&, const RecordingAllocator&) { return true; }
};

using Watched = Secret<uint8_t, WipingAllocator<uint8_t, RecordingAllocator<uint8_t>>>;

bool AllZero(const std::vector<uint8_t>& bytes)
{
    for (uint8_t b : bytes)
        if (b != 0) return false;
    return true;
}

TEST(Secret, EveryBufferIsZeroWhenItIsHandedBack)
{
    Returned::buffers.clear();
    {
        Watched key(std::vector<uint8_t>(32, 0xA5));
        for (int i = 0; i < 100; ++i) key.PushBack(0x5A);  // grows: old buffers go back
        Watched other(std::vector<uint8_t>(16, 0x77));
        other = std::move(key);  // other's own buffer goes back
        Watched cleared(std::vector<uint8_t>(8, 0x11));
        cleared.Clear();
    }
    ASSERT_GE(Returned::buffers.size(), 4u);
    for (const auto& buffer : Returned::buffers) EXPECT_TRUE(AllZero(buffer)) << buffer.size() << " bytes";
}

TEST(Secret, MoveTakesTheStorageAndCopiesOnlyOnPurpose)
{
    static_assert(!std::is_copy_constructible_v<SecretBytes>);
    static_assert(!std::is_copy_assignable_v<Secret<char16_t>>);
    static_assert(!std::is_convertible_v<std::u16string, Secret<char16_t>>);

    Secret<char16_t> password(std::u16string(u"a password longer than any small buffer"));
    const char16_t* storage = password.data();
    Secret<char16_t> moved(std::move(password));
    EXPECT_TRUE(password.empty());  // NOLINT(bugprone-use-after-move): the point of the test
    EXPECT_EQ(moved.data(), storage);
    EXPECT_EQ(moved.Text(), u"a password longer than any small buffer");

    const Secret<char16_t> copy = moved.Clone();
    EXPECT_EQ(copy, moved);
    EXPECT_NE(copy.data(), moved.data());
}

}  // namespace
}  // namespace qxv::crypto
