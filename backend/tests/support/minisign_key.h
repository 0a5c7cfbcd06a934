#pragma once

#include "child_process.h"
#include "file_text.h"
#include "temp_dir.h"

#include "platform/base64.h"

#include <fstream>
#include <stdexcept>
#include <string>

namespace kesmor::testing {

// A release signing key of the tests' own, made and used by the minisign
// program, without a password.
class MinisignKey {
public:
    MinisignKey()
    {
        auto made = run_command({ "minisign", "-G", "-W", "-p", public_file().string(), "-s", secret_file().string() });
        if (made.status != 0)
            throw std::runtime_error("minisign -G failed: " + made.output);
    }

    // The public-key file in Base64, as the configuration holds it.
    std::string public_key_base64() const { return base64::encode(file_text(public_file())); }

    // The signature file minisign makes of the text, with a trusted comment.
    std::string sign(std::string const& text) const
    {
        auto message = m_folder / "message";
        std::ofstream(message, std::ios::binary) << text;
        auto signed_ = run_command({ "minisign", "-S", "-s", secret_file().string(), "-m", message.string(), "-t",
            "kesmor release" });
        if (signed_.status != 0)
            throw std::runtime_error("minisign -S failed: " + signed_.output);
        return file_text(message.string() + ".minisig");
    }

private:
    std::filesystem::path public_file() const { return m_folder / "key.pub"; }
    std::filesystem::path secret_file() const { return m_folder / "key.sec"; }

    TempDir m_folder;
};

}
