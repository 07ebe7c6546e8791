/*
 * Gives the job service a writer, a reader and an engine that record every call into one Script
 * and return what the test set there. FakeEngine keeps a reference to a Script owned by the test
 * and passes it to each writer or reader it creates, so the Script must outlive all of them. Each
 * step except SendEnd logs its name in calls, then runs the action registered under that name. The
 * writer also keeps the arguments it was given, and the engine keeps the notify target and the
 * decryption job.
 */
#pragma once
// A scripted engine: each operation does what the test arranged, so the job
// service can be tested without any container format.
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "container/engine_interface.h"
#include "container/file_w.h"

namespace qxv::jobservice::testing {

using namespace container;

// No file is a fake library's container: detection is the formats' to test.
inline HeaderMatch NoContainerHeader(MFCEx::CFileW&) { return HeaderMatch::kNotAContainer; }

// String is the path and text type of the service under test; the tests shown use std::string and
// std::u16string.
template <typename String>
struct Script {
    // Operation name -> what it does (may throw or block). Missing: nothing.
    std::map<std::string, std::function<void()>> actions;
    // These are the results returned by SetPasswordAndCipher, CheckKeyRecord, UnlockDataKey and
    // ParseEntryList, set by the test before it runs a job.
    bool passwordAccepted = true;
    bool keyRecordSupported = true;
    bool dataKeyUnlocked = true;
    uint64_t entryTotal = 0;

    // What the service did, in order.
    std::vector<std::string> calls;
    std::vector<String> inputs;
    String comment;
    String containerPath;
    EncryptionSettings<String> settings;
    DecryptionJob<String> decryptionJob;
    NotifyTarget target;
    // SendEnd sets endSuccess and counts its calls in endCount, so a test can check that it ran
    // exactly once.
    bool endSuccess = false;
    int endCount = 0;

    // The name is recorded before the action runs, so a step whose action throws still appears in
    // calls. An action stored as an empty function is skipped.
    void Do(const std::string& name)
    {
        calls.push_back(name);
        if (auto it = actions.find(name); it != actions.end() && it->second) it->second();
    }
};

template <typename String>
class FakeWriter : public BasicContainerWriter<String> {
public:
    explicit FakeWriter(Script<String>& script) : script_(script) {}
    void AddInput(const String& path) override
    {
        script_.inputs.push_back(path);
        script_.Do("AddInput");
    }
    void SetComment(const String& comment) override
    {
        script_.comment = comment;
        script_.Do("SetComment");
    }
    bool SetPasswordAndCipher(const EncryptionSettings<String>& settings) override
    {
        // The password and each user key are copied with Clone. userKeys is cleared first, so a
        // second call replaces the keys instead of adding to them. Every field is stored before
        // the action runs.
        script_.settings.password = settings.password.Clone();
        script_.settings.keyLength = settings.keyLength;
        script_.settings.blockLength = settings.blockLength;
        script_.settings.cipher = settings.cipher;
        script_.settings.cipherMode = settings.cipherMode;
        script_.settings.userKeys.clear();
        for (const auto& key : settings.userKeys) script_.settings.userKeys.push_back(key.Clone());
        script_.settings.compress = settings.compress;
        script_.settings.threads = settings.threads;
        script_.Do("SetPasswordAndCipher");
        return script_.passwordAccepted;
    }
    void SetContainerPath(const String& path) override
    {
        script_.containerPath = path;
        script_.Do("SetContainerPath");
    }
    void Prepare() override { script_.Do("Prepare"); }
    void Write() override { script_.Do("Write"); }
    void SendEnd(bool success) noexcept override
    {
        // SendEnd goes round Do, so no scripted action runs in it and nothing can throw from this
        // noexcept method.
        script_.calls.push_back("SendEnd");
        script_.endSuccess = success;
        ++script_.endCount;
    }

private:
    Script<String>& script_;
};

template <typename String>
class FakeReader : public BasicContainerReader<String> {
public:
    explicit FakeReader(Script<String>& script) : script_(script) {}
    void OpenContainer() override { script_.Do("OpenContainer"); }
    void ReadRecords() override { script_.Do("ReadRecords"); }
    bool CheckKeyRecord() override
    {
        script_.Do("CheckKeyRecord");
        return script_.keyRecordSupported;
    }
    bool UnlockDataKey() override
    {
        script_.Do("UnlockDataKey");
        return script_.dataKeyUnlocked;
    }
    void CreateExtractor() override { script_.Do("CreateExtractor"); }
    uint64_t ParseEntryList() override
    {
        script_.Do("ParseEntryList");
        return script_.entryTotal;
    }
    void SendStart(uint64_t) override { script_.Do("SendStart"); }
    void ExtractAll() override { script_.Do("ExtractAll"); }
    void CloseContainer() override { script_.Do("CloseContainer"); }
    void SendEnd(bool success) noexcept override
    {
        script_.calls.push_back("SendEnd");
        script_.endSuccess = success;
        ++script_.endCount;
    }

private:
    Script<String>& script_;
};

template <typename String>
class FakeEngine : public BasicEngine<String> {
public:
    explicit FakeEngine(Script<String>& script) : script_(script) {}
    std::unique_ptr<BasicContainerWriter<String>> CreateWriter(const NotifyTarget& target, ThrottleClock&) override
    {
        script_.target = target;
        return std::make_unique<FakeWriter<String>>(script_);
    }
    std::unique_ptr<BasicContainerReader<String>> CreateReader(DecryptionJob<String> job, ThrottleClock&) override
    {
        // The target is read from job before job is moved into the script.
        script_.target = job.target;
        script_.decryptionJob = std::move(job);
        return std::make_unique<FakeReader<String>>(script_);
    }

private:
    Script<String>& script_;
};

}  // namespace qxv::jobservice::testing
