#pragma once
// One utterance to text through the account's OpenAI-compatible transcription endpoint. The
// recording is sent from memory as a WAV file: it is never written to disk, where other
// accounts of the machine could read it.
#include "core/ai/ApiConfig.h"
#include "core/media/MediaHttp.h"

#include <QCoro/QCoroTask>
#include <QObject>
#include <QString>
#include <vector>

class VoiceRecognitionService : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;
    // Throws KivelError "Voice data empty" or "语音识别出错: …".
    QCoro::Task<QString> recognizeSpeech(std::vector<double> samples, ApiConfig api);

    // The form fields after "file": the model, then `asrModelParams` (name=value&…, taken
    // literally), a field of the same name replacing the earlier one in its place.
    static std::vector<std::pair<QString, QString>> formFields(const ApiConfig& api);
    // The text of an answer of the transcription endpoint: status 200 and a JSON object with a
    // string `text`. Throws KivelError otherwise.
    static QString transcriptOf(const MediaHttpAnswer& answer);

Q_SIGNALS:
    void recognized(const QString& text);
};
