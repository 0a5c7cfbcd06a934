#pragma once

#include "platform/result.h"

#include <nlohmann/json_fwd.hpp>

#include <memory>
#include <optional>
#include <string>

namespace kesmor::bridge {
class AppHandle;
}
namespace kesmor::platform {
class AudioCapture;
}

namespace kesmor::stt {

class SttEngine;

struct StartSttArgs {
    std::string model_path;  // unused: the model lives in the pages
    std::optional<bool> exclusive;  // unused
    std::optional<bool> system_audio;  // absent counts as true
    std::optional<std::string> language;  // unused
};

struct EnsureSttModelArgs {
    std::optional<std::string> url;  // read and ignored
};

// The speech commands' share of the program: the one engine over the sound
// system, which must outlive it.
struct SpeechContext {
    explicit SpeechContext(platform::AudioCapture& capture);
    ~SpeechContext();
    std::unique_ptr<SttEngine> engine;
};

// Errors: see SttEngine::start. Events go out through app.
Result<nlohmann::json> start_stt(StartSttArgs const& args, SpeechContext& speech, bridge::AppHandle& app);
// Error: "STT is not running".
Result<nlohmann::json> stop_stt(SpeechContext& speech);
// The text "frontend-model".
Result<nlohmann::json> ensure_stt_model(EnsureSttModelArgs const& args);

}
