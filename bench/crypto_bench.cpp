// Throughput of our ciphers and MD5 against OpenSSL's EVP interface, measured
// in one process so both sides share the same machine state. Prints a table of
// medians and ratios; never fails on a time.
//
//   qxv_crypto_bench [--table-path-only] [--rows-out=FILE] [google-benchmark flags]
//   qxv_crypto_bench --show-table=FILE
//   qxv_crypto_bench --chunk-floor=BYTES [--threads=N]
//
// --table-path-only runs only our table-driven AES against OpenSSL's; OpenSSL
// must then start with OPENSSL_ia32cap masking AES-NI, PCLMUL and SSSE3 (set
// here by re-executing when missing, since libcrypto reads it at start-up).
// --rows-out appends the result rows to FILE; --show-table prints the table of
// every row in FILE, so two runs can be shown together.
// --chunk-floor seals, then opens, BYTES in 64 KiB chunks with libcrypto's
// ChaCha20-Poly1305 alone on N threads (default: one a core), each thread its
// share, and prints "seal SECONDS open SECONDS": the least time any job that
// enciphers those bytes with that cipher on this machine can take.

#include <benchmark/benchmark.h>
#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/provider.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "crypto/cryptor.h"
#include "crypto/md5.h"
#include "crypto/rijndael.h"
#include "crypto/rijndael_core.h"

namespace {

using qxv::crypto::UCryptor;

constexpr const char* kSoftwareAesMask = "~0x200020200000000";  // AES-NI, PCLMUL, SSSE3
// Every registered line runs at each of these sizes, on both sides, so each Line yields four
// benchmarks.
constexpr size_t kSizes[] = {16 * 1024, 1024 * 1024};

// Sizes used here (16 KiB, 1 MiB, 16 × 64 KiB and 16 × (64 KiB + 16)) are all multiples of 64, as
// aligned_alloc requires.
struct Buffer {
    explicit Buffer(size_t n) : size(n), data(static_cast<uint8_t*>(std::aligned_alloc(64, n)))
    {
        // A fixed seed gives every run and both sides the same input bytes.
        std::mt19937 rng(12345);
        for (size_t i = 0; i < n; ++i) data[i] = static_cast<uint8_t>(rng());
    }
    ~Buffer() { std::free(data); }
    // Copying is deleted so the block is freed exactly once.
    Buffer(const Buffer&) = delete;
    Buffer& operator=(const Buffer&) = delete;
    size_t size;
    uint8_t* data;
};

// Both sides are keyed from this array with the line's keyLength; the chunk floor uses all 32
// bytes for ChaCha20.
const uint8_t kKey[32] = {0x00, 0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77, 0x88, 0x99, 0xaa,
                          0xbb, 0xcc, 0xdd, 0xee, 0xff, 0x0f, 0x1e, 0x2d, 0x3c, 0x4b, 0x5a,
                          0x69, 0x78, 0x87, 0x96, 0xa5, 0xb4, 0xc3, 0xd2, 0xe1, 0xf0};
// Blowfish lines pass blockLength 8, so only the first 8 bytes serve as their IV; the chunk floor
// replaces it with a per-chunk nonce.
const uint8_t kIV[16] = {0xa0, 0xa1, 0xa2, 0xa3, 0xa4, 0xa5, 0xa6, 0xa7,
                         0xa8, 0xa9, 0xaa, 0xab, 0xac, 0xad, 0xae, 0xaf};

// One comparison line: our cipher (or MD5) against an OpenSSL algorithm.
struct Line {
    std::string operation;  // shown in the table
    // PrintTable marks a row BELOW TARGET when ours divided by OpenSSL's is less than this.
    double target;          // wanted ours/OpenSSL ratio
    // A run with --table-path-only registers only lines where this is true; any other run
    // registers only the rest.
    bool tablePath;         // needs OpenSSL in software mode
    // Our side: cipher id, key bytes, block bytes; cipherId 0 means MD5.
    int32_t cipherId;
    int32_t keyLength;
    int32_t blockLength;
    // Handed to SetRijndaelHardwareAllowed while keying; only the AES table lines set it false.
    bool hardwareAllowed;
    bool encrypt;
    // The algorithm name OpensslCipher fetches.
    const char* opensslName;
};

// Per direction it builds AES-128, -192 and -256 each as a hw and a table line, then Camellia-128
// and -256 and Blowfish, and finally one MD5 line: 19 lines. This order is also the table order
// SortRows uses, and each operation string is unique because it keys lineByOperation.
std::vector<Line> Lines()
{
    using namespace qxv::crypto;
    std::vector<Line> lines;
    for (const bool encrypt : {true, false}) {
        const char* dir = encrypt ? "encrypt" : "decrypt";
        for (const int bits : {128, 192, 256}) {
            const std::string aes = "AES-" + std::to_string(bits) + "-CBC";
            const char* sslName = bits == 128 ? "AES-128-CBC" : bits == 192 ? "AES-192-CBC" : "AES-256-CBC";
            // The hw AES target depends on direction: 0.85 for encrypt, 0.4 for decrypt. The key
            // length is bits / 8, so AES-256 takes 32 bytes.
            lines.push_back({aes + " " + dir + " hw", encrypt ? 0.85 : 0.4, false, CIPHER_AES, bits / 8, 16, true,
                             encrypt, sslName});
            lines.push_back({aes + " " + dir + " table", 0.9, true, CIPHER_AES, bits / 8, 16, false, encrypt, sslName});
        }
        for (const int bits : {128, 256}) {
            const std::string name = "CAMELLIA-" + std::to_string(bits) + "-CBC";
            lines.push_back({"Camellia-" + std::to_string(bits) + "-CBC " + dir, 0.7, false, CIPHER_CAMELLIA, bits / 8,
                             16, true, encrypt, bits == 128 ? "CAMELLIA-128-CBC" : "CAMELLIA-256-CBC"});
        }
        // Blowfish takes a 16-byte key and an 8-byte block.
        lines.push_back(
            {std::string("Blowfish-CBC ") + dir, 0.8, false, CIPHER_BLOWFISH, 16, 8, true, encrypt, "BF-CBC"});
    }
    // cipherId 0 routes this line to OursMd5 and OpensslMd5 in main.
    lines.push_back({"MD5", 0.8, false, 0, 0, 0, true, true, "MD5"});
    return lines;
}

// ---- Our side ----

void OursCipher(benchmark::State& state, const Line& line, size_t size)
{
    UCryptor cryptor;
    qxv::crypto::CryptorFactory::Create(line.cipherId, qxv::crypto::MODE_CBC, cryptor, qxv::crypto::EveryCipher());
    // The switch is narrowed only around SetKey and set back to true straight after, so a table
    // line does not leave later benchmarks on the table path; the check below confirms which path
    // keying chose.
    qxv::crypto::SetRijndaelHardwareAllowed(line.hardwareAllowed);
    cryptor.SetKey(kKey, line.keyLength, line.blockLength);
    qxv::crypto::SetRijndaelHardwareAllowed(true);
    cryptor.SetIV(kIV, line.blockLength);
    // Only AES cryptors are checked, since the cast yields null for Camellia and Blowfish.
    if (auto* aes = dynamic_cast<qxv::crypto::URijndael*>(cryptor.Cipher())) {
        // A line that silently ran on the other AES path would compare the wrong things.
        const bool wantHardware = line.hardwareAllowed && qxv::crypto::RijndaelHardwareAvailable();
        if (aes->UsesHardware() != wantHardware) {
            state.SkipWithError("our AES is not on the requested path");
            return;
        }
    }
    Buffer in(size), out(size);
    // Each iteration enciphers the whole buffer with the last argument true, which restarts the
    // chain as OpenSSL's per-iteration IV reset does.
    for (auto _ : state) {
        const int result = line.encrypt ? cryptor.Encrypt(in.data, out.data, size, true)
                                        : cryptor.Decrypt(in.data, out.data, size, true);
        benchmark::DoNotOptimize(result);
        // The result is never read, so DoNotOptimize and ClobberMemory stop the compiler from
        // dropping the work.
        benchmark::ClobberMemory();
    }
    // This yields the bytes_per_second counter CollectingReporter reads: for example, 500
    // iterations of 1 MiB count 524288000 bytes.
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(size));
}

void OursMd5(benchmark::State& state, size_t size)
{
    Buffer in(size);
    qxv::crypto::UMD5 md5;
    // Each iteration hashes the buffer from a fresh Init, as OpensslMd5 does with DigestInit.
    for (auto _ : state) {
        md5.Init();
        md5.Update(in.data, size);
        md5.Final();
        benchmark::DoNotOptimize(md5.Digest()[0]);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(size));
}

// ---- OpenSSL's side ----

void OpensslCipher(benchmark::State& state, const Line& line, size_t size)
{
    std::unique_ptr<EVP_CIPHER, decltype(&EVP_CIPHER_free)> cipher(EVP_CIPHER_fetch(nullptr, line.opensslName, nullptr),
                                                                   &EVP_CIPHER_free);
    std::unique_ptr<EVP_CIPHER_CTX, decltype(&EVP_CIPHER_CTX_free)> ctx(EVP_CIPHER_CTX_new(), &EVP_CIPHER_CTX_free);
    const int enc = line.encrypt ? 1 : 0;
    // Set-up runs in steps so the key length is set before the key arrives. Padding is off because
    // both sizes are whole blocks, so EVP_CipherUpdate writes every byte and no Final call is
    // needed or timed.
    if (!cipher || !ctx || EVP_CipherInit_ex(ctx.get(), cipher.get(), nullptr, nullptr, nullptr, enc) != 1 ||
        EVP_CIPHER_CTX_set_key_length(ctx.get(), line.keyLength) != 1 ||
        EVP_CipherInit_ex(ctx.get(), nullptr, nullptr, kKey, kIV, enc) != 1 ||
        EVP_CIPHER_CTX_set_padding(ctx.get(), 0) != 1) {
        state.SkipWithError("OpenSSL cipher setup failed");
        return;
    }
    Buffer in(size), out(size);
    for (auto _ : state) {
        // Restart the chain from the IV, as ours does with resetFirst.
        int outLength = 0;
        // An enc of -1 keeps the direction, and a null key keeps the key, so only the IV is
        // reloaded.
        if (EVP_CipherInit_ex(ctx.get(), nullptr, nullptr, nullptr, kIV, -1) != 1 ||
            EVP_CipherUpdate(ctx.get(), out.data, &outLength, in.data, static_cast<int>(size)) != 1) {
            state.SkipWithError("OpenSSL cipher failed");
            // After SkipWithError the loop must end; the run is then marked error_occurred and
            // CollectingReporter ignores it.
            break;
        }
        benchmark::DoNotOptimize(outLength);
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(size));
}

void OpensslMd5(benchmark::State& state, size_t size)
{
    // MD5 is fetched by its own name, not by the line's opensslName.
    std::unique_ptr<EVP_MD, decltype(&EVP_MD_free)> md(EVP_MD_fetch(nullptr, "MD5", nullptr), &EVP_MD_free);
    std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> ctx(EVP_MD_CTX_new(), &EVP_MD_CTX_free);
    if (!md || !ctx) {
        state.SkipWithError("OpenSSL MD5 setup failed");
        return;
    }
    Buffer in(size);
    uint8_t digest[EVP_MAX_MD_SIZE];
    for (auto _ : state) {
        unsigned digestLength = 0;
        if (EVP_DigestInit_ex(ctx.get(), md.get(), nullptr) != 1 || EVP_DigestUpdate(ctx.get(), in.data, size) != 1 ||
            EVP_DigestFinal_ex(ctx.get(), digest, &digestLength) != 1) {
            state.SkipWithError("OpenSSL MD5 failed");
            break;
        }
        benchmark::DoNotOptimize(digest[0]);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(size));
}

// ---- The cipher floor of a whole job ----

constexpr size_t kChunk = 64 * 1024;
// Poly1305 tag bytes, stored straight after each sealed chunk, so a sealed slot is kChunk + kTag
// wide.
constexpr size_t kTag = 16;

// One thread's share: chunks sealed (or opened) one after the other, each
// under its own nonce, from a buffer the size of a batch the engine opens.
bool SealOrOpenChunks(uint64_t bytes, bool seal)
{
    // The first init fixes the cipher, key and direction once; each chunk then reinitialises with
    // a null cipher and a new nonce.
    std::unique_ptr<EVP_CIPHER, decltype(&EVP_CIPHER_free)> cipher(
        EVP_CIPHER_fetch(nullptr, "ChaCha20-Poly1305", nullptr), &EVP_CIPHER_free);
    std::unique_ptr<EVP_CIPHER_CTX, decltype(&EVP_CIPHER_CTX_free)> ctx(EVP_CIPHER_CTX_new(), &EVP_CIPHER_CTX_free);
    if (!cipher || !ctx || EVP_CipherInit_ex2(ctx.get(), cipher.get(), kKey, kIV, seal ? 1 : 0, nullptr) != 1)
        return false;
    // Slots are reused by counter modulo 16, so memory stays at 16 chunks whatever the byte count;
    // chunk 17 goes to slot 1.
    constexpr size_t kBatchChunks = 16;
    Buffer plain(kBatchChunks * kChunk), sealed(kBatchChunks * (kChunk + kTag));
    uint8_t nonce[12] = {};
    uint64_t counter = 0;
    for (uint64_t done = 0; done < bytes; done += kChunk, ++counter) {
        const size_t i = counter % kBatchChunks;
        // The last chunk may be short: 100000 bytes give chunks of 65536 and 34464.
        const auto length = static_cast<int>(std::min<uint64_t>(kChunk, bytes - done));
        // The first four nonce bytes stay zero; the counter's eight bytes follow in host order, so
        // each chunk gets a distinct nonce.
        std::memcpy(nonce + 4, &counter, sizeof counter);
        uint8_t* in = seal ? plain.data + i * kChunk : sealed.data + i * (kChunk + kTag);
        uint8_t* out = seal ? sealed.data + i * (kChunk + kTag) : plain.data + i * kChunk;
        int written = 0, last = 0;
        // Per chunk: rekey with the nonce, feed 8 nonce bytes as associated data (null output),
        // then encipher the chunk.
        if (EVP_CipherInit_ex2(ctx.get(), nullptr, kKey, nonce, seal ? 1 : 0, nullptr) != 1 ||
            EVP_CipherUpdate(ctx.get(), nullptr, &written, nonce, 8) != 1 ||
            EVP_CipherUpdate(ctx.get(), out, &written, in, length) != 1)
            return false;
        // Opening checks a tag as the engine does; these bytes were never
        // sealed, so the check fails, after the same work.
        if (seal) {
            // Sealing finishes the chunk and writes its tag right after it in the slot.
            if (EVP_CipherFinal_ex(ctx.get(), out + length, &last) != 1 ||
                EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_AEAD_GET_TAG, kTag, out + length) != 1)
                return false;
        } else {
            // Opening sets the expected tag from the bytes after the chunk; Final's verdict is
            // discarded but kept from being optimised away.
            if (EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_AEAD_SET_TAG, kTag, in + length) != 1) return false;
            benchmark::DoNotOptimize(EVP_CipherFinal_ex(ctx.get(), out + length, &last));
        }
    }
    // True when every call that can fail did not; the failed tag check on opening does not count.
    return true;
}

// Seconds for bytes on threads threads.
double ChunkFloor(uint64_t bytes, unsigned threads, bool seal)
{
    // The chunk count is rounded up, then shares are differences of floor(chunks × (t + 1) /
    // threads) and floor(chunks × t / threads). For 10 chunks on 4 threads that gives 2, 3, 2 and
    // 3, so the shares sum to all chunks and differ by at most one.
    const uint64_t chunks = (bytes + kChunk - 1) / kChunk;
    std::vector<std::thread> workers;
    // One char per thread, so each thread writes its own byte; vector<bool> would pack the flags
    // into shared words.
    std::vector<char> ok(threads, 0);
    // The time covers thread start-up and joining as well as the ciphering.
    const auto start = std::chrono::steady_clock::now();
    for (unsigned t = 0; t < threads; ++t) {
        const uint64_t share = (chunks * (t + 1) / threads - chunks * t / threads) * kChunk;
        workers.emplace_back([&ok, t, share, seal] { ok[t] = SealOrOpenChunks(share, seal); });
    }
    for (std::thread& worker : workers) worker.join();
    const std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
    // -1 when any thread failed; main then reports libcrypto's failure.
    return std::all_of(ok.begin(), ok.end(), [](char b) { return b != 0; }) ? took.count() : -1;
}

// ---- Results ----

struct Row {
    std::string operation;
    size_t size = 0;
    double ours = 0;     // bytes per second, median
    double openssl = 0;  // bytes per second, median
    double target = 0;
    // A coefficient of variation of 0.02 is shown as 2.0 in the table.
    double oursCv = 0;  // coefficient of variation over the repetitions
    double opensslCv = 0;
};

// Benchmark names are "<operation>/<size>/<ours|openssl>".
struct NameParts {
    std::string operation;
    size_t size = 0;
    bool ours = false;
};

// The two last slashes split the name: "AES-128-CBC encrypt hw/16384/ours" gives that operation,
// size 16384 and ours true. Any last part other than "ours" counts as OpenSSL's side.
NameParts SplitName(const std::string& name)
{
    NameParts parts;
    const size_t last = name.rfind('/');
    const size_t middle = name.rfind('/', last - 1);
    parts.operation = name.substr(0, middle);
    parts.size = std::stoull(name.substr(middle + 1, last - middle - 1));
    parts.ours = name.substr(last + 1) == "ours";
    return parts;
}

// Keeps the console output and takes each benchmark's median (and cv) throughput.
class CollectingReporter : public benchmark::ConsoleReporter {
public:
    // It passes the runs on to the console, then keeps only median and cv aggregates of runs
    // without error, keyed by registered name. A skipped benchmark therefore leaves its side at 0,
    // which the table shows as missing.
    void ReportRuns(const std::vector<Run>& runs) override
    {
        ConsoleReporter::ReportRuns(runs);
        for (const Run& run : runs) {
            if (run.run_type != Run::RT_Aggregate || run.error_occurred) continue;
            const auto counter = run.counters.find("bytes_per_second");
            if (counter == run.counters.end()) continue;
            if (run.aggregate_name == "median") medians[run.run_name.function_name] = counter->second.value;
            else if (run.aggregate_name == "cv") cvs[run.run_name.function_name] = counter->second.value;
        }
    }
    std::map<std::string, double> medians;
    std::map<std::string, double> cvs;
};

std::string FormatSize(size_t size)
{
    // Integer division: 16384 gives "16 KiB" and 1048576 gives "1 MiB".
    return size >= 1024 * 1024 ? std::to_string(size / (1024 * 1024)) + " MiB" : std::to_string(size / 1024) + " KiB";
}

void PrintTable(const std::vector<Row>& rows)
{
    std::printf("\n%-28s %7s %10s %12s %7s %7s %6s  %s\n", "operation", "size", "ours MB/s", "OpenSSL MB/s", "ratio",
                "target", "cv%", "");
    std::printf("%s\n", std::string(96, '-').c_str());
    for (const Row& row : rows) {
        // A ratio is computed only when both sides have a median; otherwise the row reads
        // "(missing)".
        const bool have = row.ours > 0 && row.openssl > 0;
        const double ratio = have ? row.ours / row.openssl : 0;
        std::printf("%-28s %7s %10.1f %12.1f %6.2fx %6.2fx %6.1f  %s\n", row.operation.c_str(),
                    FormatSize(row.size).c_str(), row.ours / 1e6, row.openssl / 1e6, ratio, row.target,
                    100 * std::max(row.oursCv, row.opensslCv),
                    !have                 ? "(missing)"
                    : ratio >= row.target ? ""
                                          : "BELOW TARGET");
    }
    std::printf(
        "\nMB/s = 10^6 bytes/s, medians over the repetitions; cv%% = the larger coefficient of variation of\n"
        "the two sides. 'table' lines compare our table rounds with\n"
        "OpenSSL's software AES (started with OPENSSL_ia32cap=%s).\n",
        kSoftwareAesMask);
}

// Appends seven tab-separated fields per row, so successive runs, such as a normal one and a
// --table-path-only one, collect in one file for --show-table.
void WriteRows(const std::string& path, const std::vector<Row>& rows)
{
    std::ofstream file(path, std::ios::app);
    for (const Row& row : rows)
        file << row.operation << '\t' << row.size << '\t' << row.ours << '\t' << row.openssl << '\t' << row.target
             << '\t' << row.oursCv << '\t' << row.opensslCv << '\n';
}

// The first five fields are required and shorter lines are skipped; the two cv fields may be
// absent and then read as 0.
std::vector<Row> ReadRows(const std::string& path)
{
    std::vector<Row> rows;
    std::ifstream file(path);
    std::string text;
    while (std::getline(file, text)) {
        std::istringstream fields(text);
        Row row;
        std::string size, ours, openssl, target, oursCv, opensslCv;
        if (!std::getline(fields, row.operation, '\t') || !std::getline(fields, size, '\t') ||
            !std::getline(fields, ours, '\t') || !std::getline(fields, openssl, '\t') ||
            !std::getline(fields, target, '\t'))
            continue;
        std::getline(fields, oursCv, '\t');
        std::getline(fields, opensslCv, '\t');
        row.size = std::stoull(size);
        row.ours = std::stod(ours);
        row.openssl = std::stod(openssl);
        row.target = std::stod(target);
        row.oursCv = oursCv.empty() ? 0 : std::stod(oursCv);
        row.opensslCv = opensslCv.empty() ? 0 : std::stod(opensslCv);
        rows.push_back(row);
    }
    return rows;
}

// Keeps the table in a fixed order whatever order the rows came in.
void SortRows(std::vector<Row>& rows)
{
    // The rank is the operation's index in Lines(); an unknown operation ranks after every known
    // one.
    const std::vector<Line> lines = Lines();
    auto rank = [&](const Row& row) {
        for (size_t i = 0; i < lines.size(); ++i)
            if (lines[i].operation == row.operation) return i;
        return lines.size();
    };
    // Ties in rank are broken by size, so 16 KiB comes before 1 MiB.
    std::stable_sort(rows.begin(), rows.end(), [&](const Row& a, const Row& b) {
        return std::make_pair(rank(a), a.size) < std::make_pair(rank(b), b.size);
    });
}

// Matches by prefix and removes only the first matching argument, so Google Benchmark never sees
// our flags; value receives what follows the prefix.
bool TakeFlag(std::vector<char*>& args, const std::string& prefix, std::string* value)
{
    for (auto it = args.begin(); it != args.end(); ++it) {
        const std::string arg = *it;
        if (arg.rfind(prefix, 0) != 0) continue;
        if (value) *value = arg.substr(prefix.size());
        args.erase(it);
        return true;
    }
    return false;
}

}  // namespace

int main(int argc, char** argv)
{
    std::vector<char*> args(argv, argv + argc);
    std::string rowsOut, showTable;
    // These two flags are taken before the --show-table check, so giving them with it is harmless.
    const bool tablePathOnly = TakeFlag(args, "--table-path-only", nullptr);
    TakeFlag(args, "--rows-out=", &rowsOut);
    // Showing a table runs no benchmark and loads no provider.
    if (TakeFlag(args, "--show-table=", &showTable)) {
        std::vector<Row> rows = ReadRows(showTable);
        SortRows(rows);
        PrintTable(rows);
        return 0;
    }

    std::string floorBytes, floorThreads;
    if (TakeFlag(args, "--chunk-floor=", &floorBytes)) {
        TakeFlag(args, "--threads=", &floorThreads);
        // hardware_concurrency may return 0, so the default is at least one thread.
        const unsigned threads = floorThreads.empty() ? std::max(1u, std::thread::hardware_concurrency())
                                                      : static_cast<unsigned>(std::stoul(floorThreads));
        const uint64_t bytes = std::stoull(floorBytes);
        // Warm-up pass, at most 64 MiB, whose time is discarded before the two timed passes.
        ChunkFloor(std::min<uint64_t>(bytes, 64 << 20), threads, true);  // the first pages, the threads' start
        const double seal = ChunkFloor(bytes, threads, true);
        const double open = ChunkFloor(bytes, threads, false);
        if (seal < 0 || open < 0) {
            std::fprintf(stderr, "libcrypto's ChaCha20-Poly1305 failed\n");
            return 1;
        }
        std::printf("seal %.3f open %.3f\n", seal, open);
        return 0;
    }

    // The mask is set only when the variable is absent, so a value the user gave stands and the
    // re-executed process does not loop.
    if (tablePathOnly && std::getenv("OPENSSL_ia32cap") == nullptr) {
        // libcrypto has read its capability word already; only a fresh start sees the mask.
        setenv("OPENSSL_ia32cap", kSoftwareAesMask, 1);
        // execv returns only when it fails.
        execv("/proc/self/exe", argv);
        std::perror("re-executing with OPENSSL_ia32cap");
        return 1;
    }

    if (!tablePathOnly && std::getenv("OPENSSL_ia32cap") != nullptr)
        std::fprintf(stderr, "warning: OPENSSL_ia32cap is set; OpenSSL's figures may not be its usual ones\n");

    // Blowfish lives in the legacy provider in OpenSSL 3; loading it drops the implicit default.
    OSSL_PROVIDER* legacy = OSSL_PROVIDER_load(nullptr, "legacy");
    OSSL_PROVIDER* deflt = OSSL_PROVIDER_load(nullptr, "default");
    // Without the legacy provider, the loop below drops the Blowfish lines.
    if (legacy == nullptr) std::fprintf(stderr, "warning: OpenSSL legacy provider not loaded; no Blowfish line\n");

    // Defaults first so flags given on the command line override them.
    std::vector<std::string> defaults = {"--benchmark_repetitions=20", "--benchmark_enable_random_interleaving=true",
                                         "--benchmark_display_aggregates_only=true", "--benchmark_min_time=0.05"};
    // args still holds argv[0] and any flags TakeFlag left; the trailing null ends the array as
    // argv does but is not counted in benchArgc.
    std::vector<char*> benchArgs = {args[0]};
    for (std::string& flag : defaults) benchArgs.push_back(flag.data());
    benchArgs.insert(benchArgs.end(), args.begin() + 1, args.end());
    int benchArgc = static_cast<int>(benchArgs.size());
    benchArgs.push_back(nullptr);
    // Initialize removes the flags it knows; any that remain are reported and end the program with
    // 1.
    benchmark::Initialize(&benchArgc, benchArgs.data());
    if (benchmark::ReportUnrecognizedArguments(benchArgc, benchArgs.data())) return 1;

    const std::vector<Line> lines = Lines();
    // These pointers refer to lines, which lives until main returns, so they stay valid when the
    // rows are built.
    std::map<std::string, const Line*> lineByOperation;
    for (const Line& line : lines) {
        if (line.tablePath != tablePathOnly) continue;
        if (line.cipherId == qxv::crypto::CIPHER_BLOWFISH && legacy == nullptr) continue;
        // On a machine without AES instructions the hw AES lines are not registered.
        if (!line.tablePath && line.cipherId == qxv::crypto::CIPHER_AES && !qxv::crypto::RijndaelHardwareAvailable())
            continue;  // no hardware path to measure
        lineByOperation[line.operation] = &line;
        for (const size_t size : kSizes) {
            const std::string base = line.operation + "/" + std::to_string(size) + "/";
            if (line.cipherId == 0) {
                benchmark::RegisterBenchmark((base + "ours").c_str(), OursMd5, size);
                benchmark::RegisterBenchmark((base + "openssl").c_str(), OpensslMd5, size);
            } else {
                benchmark::RegisterBenchmark((base + "ours").c_str(), OursCipher, line, size);
                benchmark::RegisterBenchmark((base + "openssl").c_str(), OpensslCipher, line, size);
            }
        }
    }

    std::printf("OPENSSL_ia32cap=%s, our AES instructions %s\n",
                std::getenv("OPENSSL_ia32cap") ? std::getenv("OPENSSL_ia32cap") : "(unset)",
                qxv::crypto::RijndaelHardwareAvailable() ? "available" : "not available");
    // Flushed so this header comes before the reporter's output.
    std::fflush(stdout);
    CollectingReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();

    // Pairs our median and OpenSSL's for the same operation and size into one row; a side with no
    // median stays 0.
    std::map<std::pair<std::string, size_t>, Row> byKey;
    for (const auto& [name, median] : reporter.medians) {
        const NameParts parts = SplitName(name);
        const auto line = lineByOperation.find(parts.operation);
        // Only operations registered in this run have a line, and so a target.
        if (line == lineByOperation.end()) continue;
        Row& row = byKey[{parts.operation, parts.size}];
        row.operation = parts.operation;
        row.size = parts.size;
        row.target = line->second->target;
        (parts.ours ? row.ours : row.openssl) = median;
        (parts.ours ? row.oursCv : row.opensslCv) = reporter.cvs[name];
    }
    std::vector<Row> rows;
    for (auto& [key, row] : byKey) rows.push_back(row);
    SortRows(rows);
    // Rows are written in the same sorted order that is printed.
    if (!rowsOut.empty()) WriteRows(rowsOut, rows);
    PrintTable(rows);

    if (legacy) OSSL_PROVIDER_unload(legacy);
    if (deflt) OSSL_PROVIDER_unload(deflt);
    return 0;
}
