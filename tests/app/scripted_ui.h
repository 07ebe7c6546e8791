#pragma once
#include <gtest/gtest.h>

#include <algorithm>
#include <deque>
#include <functional>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "app/ui_port.h"
#include "platform/text_encoding.h"

namespace qxv::app::testing {

// Runs a job on its format's library on this thread, as a test's progress dialog does.
inline int32_t ExecuteHere(const ProgressJob& job)
{
    return job.Visit([](const auto& calls, const auto& text) { return calls.service().Execute(0, text); });
}

// A UiPort that answers from queues filled by the test and records every
// call with its text, in order. A call whose queue is empty fails the test
// and answers as a user who cancels.
class ScriptedUi : public UiPort {
public:
    struct Call {
        std::string method;   // the UiPort method's name
        std::u16string text;  // message, question, suggestion, comment or job string
        MessageIcon icon = MessageIcon::Information;
    };

    // One unlock dialog: the passwords typed, in order, until the verifier
    // accepts one; when none is accepted the user cancels.
    struct UnlockAttempts {
        std::vector<DualPassword> typed;
    };

    // One unlock dialog with a key file: what was typed, in order, until the
    // verifier accepts; when none is accepted the user cancels.
    struct UnlockKeysAttempts {
        std::vector<UnlockKeys> typed;
    };

    std::deque<bool> yesNoAnswers;
    std::deque<std::optional<NewPassword>> newPasswords;
    std::deque<UnlockAttempts> unlockAnswers;
    std::deque<UnlockKeysAttempts> unlockKeysAnswers;
    std::deque<bool> recoveryKeyAnswers;
    std::deque<bool> appPasswordAnswers;
    std::deque<std::optional<std::u16string>> savePaths;
    std::deque<std::optional<std::u16string>> outputFolders;

    // What running a job does (a test usually hands it to the library); by
    // default the job is only recorded.
    std::function<void(const ProgressJob&)> onEncryptionJob;
    std::function<void(const ProgressJob&)> onDecryptionJob;
    std::function<void(settings::SettingsRecord&, const std::u16string&, bool)> onSettingsSheet;

    std::vector<Call> calls;
    std::vector<ProgressJob> jobs;                     // both kinds, in order
    std::vector<bool> verifyResults;                   // each answer the unlock verifier gave
    std::vector<std::u16string> verifyRefusals;        // each refusal the key verifier gave
    std::vector<bool> newPasswordOffersKeyFile;        // each new-password dialog: offers a key file?
    std::vector<bool> newPasswordForLegacy;            // each new-password dialog: for the legacy format?
    std::vector<uint32_t> newPasswordMaxLengths;       // each new-password dialog: the longest password it takes
    std::vector<PasswordKeyCost> newPasswordKeyCosts;  // each new-password dialog: its guessing cost
    std::vector<size_t> newPasswordItemCounts;         // each new-password dialog: how many items it names
    std::vector<std::u16string> unlockedContainers;    // each unlock dialog's container
    std::vector<UnlockWays> unlockWays;                // each unlock dialog with keys: what it offers

    void ShowMessage(const std::u16string& text, MessageIcon icon = MessageIcon::Information) override
    {
        calls.push_back({"ShowMessage", text, icon});
    }
    bool AskYesNo(const std::u16string& text) override
    {
        calls.push_back({"AskYesNo", text, MessageIcon::Warning});
        return Next(yesNoAnswers, "AskYesNo", false);
    }
    std::optional<NewPassword> AskNewPassword(bool legacyFormat, const PasswordKeyCost& keyCost, uint32_t maxLength,
                                              const ItemsToEncrypt& items, bool offersKeyFile) override
    {
        calls.push_back({"AskNewPassword", items.first});
        newPasswordOffersKeyFile.push_back(offersKeyFile);
        newPasswordMaxLengths.push_back(maxLength);
        newPasswordKeyCosts.push_back(keyCost);
        newPasswordItemCounts.push_back(items.count);
        newPasswordForLegacy.push_back(legacyFormat);
        return Next(newPasswords, "AskNewPassword", std::optional<NewPassword>{});
    }
    std::optional<DualPassword> AskUnlockPassword(const std::u16string& containerPath, const DualText& comment,
                                                  const std::function<bool(const DualPassword&)>& verify) override
    {
        calls.push_back({"AskUnlockPassword", comment.wide});
        unlockedContainers.push_back(containerPath);
        const UnlockAttempts attempts = Next(unlockAnswers, "AskUnlockPassword", UnlockAttempts{});
        for (const DualPassword& typed : attempts.typed) {
            verifyResults.push_back(verify(typed));
            if (verifyResults.back()) return typed;
        }
        return std::nullopt;
    }
    std::optional<UnlockKeys> AskUnlockKeys(const std::u16string& containerPath, const DualText& comment,
                                            const UnlockWays& ways, const VerifyKeys& verify) override
    {
        calls.push_back({"AskUnlockKeys", comment.wide});
        unlockedContainers.push_back(containerPath);
        unlockWays.push_back(ways);
        const UnlockKeysAttempts attempts = Next(unlockKeysAnswers, "AskUnlockKeys", UnlockKeysAttempts{});
        for (const UnlockKeys& typed : attempts.typed) {
            const std::optional<std::u16string> refusal = verify(typed);
            if (!refusal) return typed;
            verifyRefusals.push_back(*refusal);
        }
        return std::nullopt;
    }
    bool ConfirmRecoveryKey(const std::u16string& recoveryKey) override
    {
        calls.push_back({"ConfirmRecoveryKey", recoveryKey});
        return Next(recoveryKeyAnswers, "ConfirmRecoveryKey", false);
    }
    bool AskAppPassword(std::string_view storedPassword, const DualText& comment) override
    {
        calls.push_back({"AskAppPassword", comment.wide});
        lastStoredAppPassword = storedPassword;
        return Next(appPasswordAnswers, "AskAppPassword", false);
    }
    std::optional<std::u16string> AskContainerSavePath(const std::u16string& suggestion) override
    {
        calls.push_back({"AskContainerSavePath", suggestion});
        return Next(savePaths, "AskContainerSavePath", std::optional<std::u16string>{});
    }
    std::optional<std::u16string> AskOutputFolder() override
    {
        calls.push_back({"AskOutputFolder", {}});
        return Next(outputFolders, "AskOutputFolder", std::optional<std::u16string>{});
    }
    void RunEncryptionJob(const ProgressJob& job) override
    {
        calls.push_back({"RunEncryptionJob", JobText(job)});
        jobs.push_back(job);
        if (onEncryptionJob) onEncryptionJob(job);
    }
    void RunDecryptionJob(const ProgressJob& job) override
    {
        calls.push_back({"RunDecryptionJob", JobText(job)});
        jobs.push_back(job);
        if (onDecryptionJob) onDecryptionJob(job);
    }
    void ShowSettingsSheet(settings::SettingsRecord& settings, const std::u16string& settingsFilePath,
                           bool startModified) override
    {
        calls.push_back({"ShowSettingsSheet", settingsFilePath});
        if (onSettingsSheet) onSettingsSheet(settings, settingsFilePath, startModified);
    }

    std::vector<std::string> Methods() const
    {
        std::vector<std::string> methods;
        for (const Call& call : calls) methods.push_back(call.method);
        return methods;
    }
    std::vector<std::u16string> TextsOf(const std::string& method) const
    {
        std::vector<std::u16string> texts;
        for (const Call& call : calls)
            if (call.method == method) texts.push_back(call.text);
        return texts;
    }
    size_t Count(const std::string& method) const
    {
        return static_cast<size_t>(
            std::count_if(calls.begin(), calls.end(), [&](const Call& call) { return call.method == method; }));
    }
    // Every scripted answer was used.
    bool AllAnswersUsed() const
    {
        return yesNoAnswers.empty() && newPasswords.empty() && unlockAnswers.empty() && unlockKeysAnswers.empty() &&
               recoveryKeyAnswers.empty() && appPasswordAnswers.empty() && savePaths.empty() && outputFolders.empty();
    }

    std::string lastStoredAppPassword;

private:
    // A narrow job is shown in UTF-16 so that one record serves both widths.
    static std::u16string JobText(const ProgressJob& job)
    {
        if (const auto* wide = std::get_if<JobString<std::u16string>>(&job.text)) return std::u16string(wide->view());
        return platform::Utf16FromCp932(std::get<JobString<std::string>>(job.text)).value_or(u"(not code page 932)");
    }

    template <typename T>
    static T Next(std::deque<T>& queue, const char* method, T cancelled)
    {
        if (queue.empty()) {
            ADD_FAILURE() << "unscripted call to " << method;
            return cancelled;
        }
        T answer = std::move(queue.front());
        queue.pop_front();
        return answer;
    }
};

}  // namespace qxv::app::testing
