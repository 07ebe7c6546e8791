/*
 * Checks that Secret and SecretString zero every buffer before giving it back, that a move takes
 * the storage while a copy happens only where the type allows it, and that Take zeroes the plain
 * string it empties. RecordingAllocator sits under WipingAllocator and copies each buffer into the
 * shared Returned::buffers list as it is deallocated, so a test can inspect what the wiping layer
 * left behind. That list is static and outlives each test, so a test clears it before the scope it
 * watches.
 */
#include "crypto/secret.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <type_traits>
#include <vector>

namespace qxv::crypto {
namespace {

// Sees each buffer as it is handed back, before it is freed.
struct Returned {
    // Static and shared by every RecordingAllocator instantiation, so buffers of char and uint8_t
    // elements land in the same list.
    static inline std::vector<std::vector<uint8_t>> buffers;
};

// Allocates through std::allocator and records each buffer's bytes just before freeing it. It
// holds no state, so every instance compares equal and a container may free memory through any
// copy.
template <typename T>
struct RecordingAllocator {
    using value_type = T;
    RecordingAllocator() = default;
    // Rebinding constructor, needed when a container rebinds the allocator to another element
    // type.
    template <typename U>
    RecordingAllocator(const RecordingAllocator<U>&) noexcept
    {
    }
    T* allocate(size_t count) { return std::allocator<T>().allocate(count); }
    void deallocate(T* data, size_t count)
    {
        // The recorded length is in bytes, not elements, so count * sizeof(T) covers the whole
        // buffer for any T.
        const auto* bytes = reinterpret_cast<const uint8_t*>(data);
        // The copy is taken before the deallocate below, so it shows the bytes as the wiping layer
        // handed them back.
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
        // It starts at 32 bytes and the 100 pushes take it to 132, past that capacity, so at least
        // one reallocation hands a buffer back.
        Watched key(std::vector<uint8_t>(32, 0xA5));
        for (int i = 0; i < 100; ++i) key.PushBack(0x5A);  // grows: old buffers go back
        Watched other(std::vector<uint8_t>(16, 0x77));
        other = std::move(key);  // other's own buffer goes back
        Watched cleared(std::vector<uint8_t>(8, 0x11));
        cleared.Clear();
    }
    // Growth gives one or more buffers, other's replaced buffer one, and other and cleared give
    // one each at Clear or scope end. That makes at least four, and only a floor, since growth may
    // reallocate more than once.
    ASSERT_GE(Returned::buffers.size(), 4u);
    for (const auto& buffer : Returned::buffers) EXPECT_TRUE(AllZero(buffer)) << buffer.size() << " bytes";
}

TEST(Secret, MoveTakesTheStorageAndCopiesOnlyOnPurpose)
{
    // Compile-time checks: Secret has no copy constructor, no copy assignment and no implicit
    // conversion from a plain string, so a copy comes only from Clone.
    static_assert(!std::is_copy_constructible_v<SecretBytes>);
    static_assert(!std::is_copy_assignable_v<Secret<char16_t>>);
    static_assert(!std::is_convertible_v<std::u16string, Secret<char16_t>>);

    // Long text, so the storage is a heap buffer whose address a move can carry over.
    Secret<char16_t> password(std::u16string(u"a password longer than any small buffer"));
    const char16_t* storage = password.data();
    Secret<char16_t> moved(std::move(password));
    EXPECT_TRUE(password.empty());  // NOLINT(bugprone-use-after-move): the point of the test
    EXPECT_EQ(moved.data(), storage);
    EXPECT_EQ(moved.Text(), u"a password longer than any small buffer");

    // Clone makes a separate buffer with equal contents.
    const Secret<char16_t> copy = moved.Clone();
    EXPECT_EQ(copy, moved);
    EXPECT_NE(copy.data(), moved.data());
}

using WatchedText = SecretString<char, WipingAllocator<char, RecordingAllocator<char>>>;

TEST(SecretString, CopiesMovesAndGrowthLeaveNoTextBehind)
{
    // Unlike Secret, SecretString is copyable, but it still has no implicit conversion from a
    // plain string.
    static_assert(std::is_copy_constructible_v<SecretString<char16_t>>);
    static_assert(!std::is_convertible_v<std::u16string, SecretString<char16_t>>);

    Returned::buffers.clear();
    {
        WatchedText password("correct horse");
        // The copy gets its own buffer, and growing it below must leave password unchanged.
        WatchedText copy = password;
        copy += " battery staple";  // grows: the first buffer goes back
        EXPECT_EQ(password, "correct horse");
        EXPECT_EQ(copy, std::string("correct horse battery staple"));
        EXPECT_NE(copy.data(), password.data());

        const char* storage = copy.data();
        WatchedText moved = std::move(copy);
        EXPECT_TRUE(copy.empty());  // NOLINT(bugprone-use-after-move): the point of the test
        EXPECT_EQ(moved.data(), storage);

        moved = password;  // moved's own buffer goes back
        password.pop_back();
        EXPECT_EQ(password, "correct hors");
        password.clear();
        EXPECT_TRUE(password.empty());
    }
    // Growth, the assignment and the strings released at scope end give at least four buffers,
    // each of which must be all zero.
    ASSERT_GE(Returned::buffers.size(), 4u);
    for (const auto& buffer : Returned::buffers) EXPECT_TRUE(AllZero(buffer)) << buffer.size() << " bytes";
}

// Take zeroes the plain string it empties, whether its text sat in the
// string's own small buffer or on the heap.
TEST(SecretString, TakeZeroesThePlainString)
{
    // A short string that std::u16string may keep in its small buffer, and a 100-character one
    // that must be on the heap.
    for (const std::u16string& text : {std::u16string(u"short"), std::u16string(100, u'k')}) {
        std::u16string plain = text;
        const char16_t* storage = plain.data();
        // Capacity is read before Take, so the zero check covers every slot the string owned, not
        // only its length.
        const size_t capacity = plain.capacity();
        const SecretString<char16_t> taken = SecretString<char16_t>::Take(std::move(plain));
        EXPECT_EQ(taken, text);
        EXPECT_TRUE(plain.empty());  // NOLINT(bugprone-use-after-move): Take leaves it empty, not moved away
        // Take must leave the string on its old storage; otherwise the storage pointer would no
        // longer be the string's and the zero check below would prove nothing.
        ASSERT_EQ(plain.data(), storage);
        EXPECT_TRUE(std::all_of(storage, storage + capacity, [](char16_t c) { return c == 0; })) << text.size();
    }
}

}  // namespace
}  // namespace qxv::crypto
