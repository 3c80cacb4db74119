/*
 * Sends one recording as a form and gives back the text of the answer. The samples are prepared
 * and encoded as WAV in memory, `formFields` supplies the other fields from the account's
 * settings, and `transcriptOf` checks the reply. Nothing is kept between calls; the text reaches
 * the caller as the task's result and other listeners through the `recognized` signal.
 */
#include "core/media/VoiceRecognitionService.h"

#include "core/common/KivelError.h"
#include "core/common/JsonInput.h"
#include "core/common/TextExcerpt.h"
#include "core/l10n/Tx.h"
#include "core/media/AudioUtils.h"
#include "core/media/MediaHttp.h"
#include "core/media/SpeechEndpoint.h"

#include <QPointer>

std::vector<std::pair<QString, QString>> VoiceRecognitionService::formFields(const ApiConfig& api)
{
    QString model = jsonString(api, "asrModel");
    if (model.isEmpty()) model = QStringLiteral("whisper-1");
    // `file` has an empty value as a placeholder: `recognizeSpeech` puts the WAV bytes there,
    // which keeps the recording first in the form.
    std::vector<std::pair<QString, QString>> fields{{QStringLiteral("file"), QString()}, {QStringLiteral("model"), model}};
    const QString params = jsonString(api, "asrModelParams");
    if (!params.isEmpty()) {
        for (const QString& piece : params.split(QLatin1Char('&'))) {
            if (!piece.contains(QLatin1Char('='))) continue;
            const QStringList parts = piece.split(QLatin1Char('='));
            // With `language=en&model=abc` the result is file, model=abc, language=en: a known
            // name keeps its place, a new one goes to the end.
            auto it = std::find_if(fields.begin(), fields.end(), [&](const auto& f) { return f.first == parts[0]; });
            if (it != fields.end()) it->second = parts[1];
            else fields.emplace_back(parts[0], parts[1]);
        }
    }
    return fields;
}

QString VoiceRecognitionService::transcriptOf(const MediaHttpAnswer& a)
{
    // Status 0 carries no HTTP answer, so the transport's own text is the reason shown.
    if (a.status == 0) throw KivelError(a.errorText);
    if (a.status != 200)
        throw KivelError(tx("Speech recognition failed: ", "语音识别失败: ") + QString::number(a.status) + QStringLiteral(" - ")
                         + TextExcerpt::cut(a.body, TextExcerpt::kShown));
    const Json j = JsonInput::tryParse(a.body);
    if (j.is_discarded() || !j.is_object() || !j.contains("text") || !j["text"].is_string())
        throw KivelError(tx("The recognition answer holds no text", "识别结果中没有文本"));
    return qs(j["text"].get_ref<const std::string&>());
}

QCoro::Task<QString> VoiceRecognitionService::recognizeSpeech(std::vector<double> samples, ApiConfig api)
{
    if (samples.empty()) throw KivelError(tx("Voice data empty", "语音数据为空"));
    // The service may be destroyed while the request is under way; the signal is then skipped, and
    // the text is still returned.
    QPointer<VoiceRecognitionService> self(this);
    const std::vector<double> prepared = AudioUtils::analyzeSamples(samples);
    // Errors from here on get one common prefix, those of `transcriptOf` included; the empty-input
    // error above keeps its own text.
    try {
        const QByteArray wav = AudioUtils::float32ToWav(prepared);
        if (wav.isEmpty()) throw KivelError(tx("WAV file creation failed or empty", "WAV文件创建失败或为空"));
        const SpeechEndpoint endpoint = SpeechEndpoint::resolve(api, "asrApiUrl", "asrApiKey", QStringLiteral("/audio/transcriptions"));
        std::vector<MediaHttp::FormField> form;
        for (const auto& [name, value] : formFields(api)) {
            if (name == QLatin1String("file") && value.isEmpty()) form.push_back({"file", wav, "audio.wav", "application/octet-stream"});
            else form.push_back({name.toUtf8(), value.toUtf8(), {}, {}});
        }
        AIHttpRequest req;
        req.url = QUrl(endpoint.url);
        endpoint.authorize(req);
        auto post = MediaHttp::post(MediaHttp::withForm(req, form), MediaHttp::kJsonBytes);
        const MediaHttpAnswer a = co_await std::move(post);
        const QString text = transcriptOf(a);
        if (self) Q_EMIT self->recognized(text);
        co_return text;
    } catch (const std::exception& e) {
        throw KivelError(tx("Speech recognition error: ", "语音识别出错: ") + errorText(e));
    }
}
