/*
 * Runs command-line tools one after another, each reading the file the previous one wrote, and
 * loads the last result into memory. The first failing step ends the chain with its message in
 * `error`, so callers must check that before using the other fields. Speech length is measured
 * between trimming and padding, which lets a test work out where speech begins and ends in the
 * samples.
 */
#pragma once
// A spoken recording made at test time: espeak-ng says the text, sox trims the synthesiser's
// own silence, resamples to 16 kHz mono and pads it with silence before and after. Gives the
// padded file (16-bit WAV, for feeding a microphone) and its samples as floats.
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QString>
#include <QStringList>
#include <QVector>

struct SpeechRecording {
    // Set before any tool runs, so a path here does not prove that the file exists.
    QString wavPath;
    QVector<float> samples; // the padded recording, 16 kHz mono
    // Speech covers the samples from leadSeconds * 16000 for speechSeconds * 16000: with a lead of
    // 0.5 and 2 seconds of speech, 8000 up to 40000.
    double speechSeconds = 0; // the trimmed speech alone
    double leadSeconds = 0;
    QString error; // empty when made
};

namespace speech_recording_detail {
// Blocks until the program ends and returns an empty string on success, otherwise a message with
// its error output. `out` is filled on success alone.
inline QString run(const QString& program, const QStringList& args, QByteArray* out = nullptr)
{
    QProcess p;
    p.start(program, args);
    if (!p.waitForStarted(10000)) return program + QStringLiteral(" did not start");
    p.waitForFinished(60000);
    if (p.exitStatus() != QProcess::NormalExit || p.exitCode() != 0)
        return program + QStringLiteral(" failed: ") + QString::fromLocal8Bit(p.readAllStandardError());
    if (out) *out = p.readAllStandardOutput();
    return {};
}
}

// `dir` must already exist, since QDir only builds paths here. The file names are fixed, so a
// second recording in the same directory overwrites the first.
inline SpeechRecording makeSpeechRecording(const QString& dir, const QString& text, double leadSeconds,
                                           double tailSeconds)
{
    using speech_recording_detail::run;
    SpeechRecording r;
    r.leadSeconds = leadSeconds;
    const QDir d(dir);
    const QString said = d.filePath(QStringLiteral("said.wav"));
    const QString trimmed = d.filePath(QStringLiteral("trimmed.wav"));
    r.wavPath = d.filePath(QStringLiteral("speech.wav"));
    const QString raw = d.filePath(QStringLiteral("speech.f32"));
    if (!(r.error = run(QStringLiteral("espeak-ng"), {QStringLiteral("-v"), QStringLiteral("en"), QStringLiteral("-s"),
                                                        QStringLiteral("150"), QStringLiteral("-w"), said, text}))
             .isEmpty())
        return r;
    // The silence effect cuts only at the front, so the sound is reversed, cut again and reversed
    // back to trim the tail as well.
    if (!(r.error = run(QStringLiteral("sox"),
                        {said, QStringLiteral("-r"), QStringLiteral("16000"), QStringLiteral("-c"), QStringLiteral("1"),
                         QStringLiteral("-b"), QStringLiteral("16"), trimmed, QStringLiteral("silence"), QStringLiteral("1"),
                         QStringLiteral("0.02"), QStringLiteral("0.5%"), QStringLiteral("reverse"), QStringLiteral("silence"),
                         QStringLiteral("1"), QStringLiteral("0.02"), QStringLiteral("0.5%"), QStringLiteral("reverse")}))
             .isEmpty())
        return r;
    QByteArray count;
    if (!(r.error = run(QStringLiteral("soxi"), {QStringLiteral("-s"), trimmed}, &count)).isEmpty()) return r;
    // soxi -s prints the sample count, so 32000 gives 2.0 seconds. Text that is no number gives 0,
    // which the final length check reports.
    r.speechSeconds = count.trimmed().toDouble() / 16000.0;
    if (!(r.error = run(QStringLiteral("sox"), {trimmed, r.wavPath, QStringLiteral("pad"), QString::number(leadSeconds),
                                                QString::number(tailSeconds)}))
             .isEmpty())
        return r;
    // Raw output has no header, so the file is nothing but 4-byte floats and can be copied
    // straight into the vector.
    if (!(r.error = run(QStringLiteral("sox"), {r.wavPath, QStringLiteral("-t"), QStringLiteral("raw"), QStringLiteral("-e"),
                                                QStringLiteral("floating-point"), QStringLiteral("-b"), QStringLiteral("32"), raw}))
             .isEmpty())
        return r;
    QFile f(raw);
    if (!f.open(QIODevice::ReadOnly)) {
        r.error = QStringLiteral("cannot read ") + raw;
        return r;
    }
    const QByteArray bytes = f.readAll();
    // The division drops an incomplete last float, and the resize must come first so that memcpy
    // has room: 4000 bytes make 1000 samples.
    r.samples.resize(bytes.size() / qsizetype(sizeof(float)));
    memcpy(r.samples.data(), bytes.constData(), size_t(r.samples.size()) * sizeof(float));
    // Checked last, so the samples and path are filled in even when this error is set.
    if (r.speechSeconds < 0.5) r.error = QStringLiteral("the recording holds almost no speech");
    return r;
}
