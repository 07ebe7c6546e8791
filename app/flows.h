#pragma once
#include <string>
#include <vector>

#include "app/command_line.h"
#include "app/job_runner.h"
#include "app/special_folders.h"
#include "app/ui_port.h"
#include "settings/settings_record.h"

namespace qxv::app {

// What the encryption and decryption flows work with for one run.
struct FlowEnvironment {
    UiPort& ui;
    const settings::SettingsRecord& settings;
    SpecialFolders folders;
};

// Mode 1. `argv` is the program's own (UTF-8, program first): the legacy
// format parses it a second time in code page 932.
void RunEncryptionMode(const FlowEnvironment& environment, const CommandLineRequest& request,
                       const std::vector<std::string>& argv);
// Mode 2: every current container, then every legacy one, each on its own.
void RunDecryptionMode(const FlowEnvironment& environment, const CommandLineRequest& request);

}  // namespace qxv::app
