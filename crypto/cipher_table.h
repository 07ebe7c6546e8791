#pragma once
#include <cstdint>
#include <memory>
#include <span>
#include <string_view>

#include "crypto/block_cipher.h"

namespace qxv::crypto {

enum CipherId : int32_t { CIPHER_AES = 2, CIPHER_BLOWFISH = 4, CIPHER_CAMELLIA = 6 };
enum ModeId : int32_t { MODE_ECB = 1, MODE_CBC = 2 };

// One block cipher the containers may name. Adding a cipher is one row in
// the table and the engines that admit its id.
struct CipherDescription {
    int32_t id;                           // as key records and job strings' cipher fields hold it
    std::string_view name;                // as people read it: "AES"
    std::string_view jobName;             // as job strings spell it: "AES"
    int32_t blockLength;                  // bytes
    std::span<const int32_t> keyLengths;  // bytes a container may use, longest first
    std::unique_ptr<UBlockCipher> (*create)();
};

// Every block cipher there is, in the order they are offered.
std::span<const CipherDescription> CipherTable();
// nullptr for an id, or a job string's name (any case), the table lacks.
const CipherDescription* FindCipher(int32_t id);
const CipherDescription* FindCipherByJobName(std::u16string_view jobName);

// The cipher ids a library admits.
using CipherIds = std::span<const int32_t>;
bool Admits(CipherIds admitted, int32_t id);
// Every id in the table.
CipherIds EveryCipher();

// Stored in every key record in the order key length, block length, cipher, mode.
// The defaults are what a job that names none of them gets: AES-128-CBC.
struct CipherParameters {
    uint32_t keyLength = 16;
    uint32_t blockLength = 16;
    uint32_t cipherId = CIPHER_AES;
    uint32_t modeId = MODE_CBC;
    friend bool operator==(const CipherParameters&, const CipherParameters&) = default;
};

// True for an admitted cipher in CBC with its own block length and one of its key lengths.
bool IsSupportedCipherParameters(const CipherParameters& parameters, CipherIds admitted);

}  // namespace qxv::crypto
