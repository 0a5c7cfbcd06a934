/*
 * Connects the speech commands to the engine and turns its results into JSON.
 */
#include "stt/stt_commands.h"

#include "bridge/app_handle.h"
#include "stt/stt_engine.h"

#include <nlohmann/json.hpp>

namespace kesmor::stt {

SpeechContext::SpeechContext(platform::AudioCapture& capture)
    : engine(std::make_unique<SttEngine>(capture))
{
}

// Defined here, where SttEngine is complete, as unique_ptr needs to delete it.
SpeechContext::~SpeechContext() = default;

Result<nlohmann::json> start_stt(StartSttArgs const& args, SpeechContext& speech, bridge::AppHandle& app)
{
    // Holds app by reference and runs on the worker thread, so app must outlive the capture. A
    // failed emit is ignored.
    auto emit = [&app](std::string_view event, std::string payload) { (void)app.emit_json_text(event, std::move(payload)); };
    KESMOR_TRY(speech.engine->start(args.system_audio.value_or(true), std::move(emit)));
    return nlohmann::json(nullptr);
}

Result<nlohmann::json> stop_stt(SpeechContext& speech)
{
    KESMOR_TRY(speech.engine->stop());
    return nlohmann::json(nullptr);
}

Result<nlohmann::json> ensure_stt_model(EnsureSttModelArgs const&)
{
    return nlohmann::json("frontend-model");
}

}
