#pragma once
// Moving one API configuration in and out of the application: the JSON export file, the QR
// text and its picture, imports from either, and the duplicate record.
//
// Everything works on the configuration form's current texts: a `Json` object mapping each
// ApiConfig key to the text of its field, with the two switches as "true"/"false" under
// `enableTemperature` and `agentMode`. The export file and the QR code carry API keys in
// plain text by design, so they are written for the owner only and their contents are never
// logged.
#include "core/common/Json.h"

#include <QByteArray>
#include <QDateTime>
#include <QImage>
#include <QString>
#include <QStringList>

class ApiConfigExchange {
public:
    // The 31 exchanged keys, in the order of the export's data object, the QR text and filling.
    static const QStringList& exchangeKeys();

    // {"data": the 31 field texts as typed, "type": "api_config", "version": "1.0", "exportTime"}.
    static Json exportDocument(const Json& form, const QDateTime& now);
    static QString exportText(const Json& form, const QDateTime& now); // indented by two spaces
    // The name field (or "api_config"), "_", epoch milliseconds, ".json", made file-safe.
    static QString exportFileName(const QString& nameField, qint64 epochMs);
    // Writes the export into the downloads folder, readable by the owner only, replacing a file
    // of the same name; returns the full path. Throws KivelError with the message to show.
    static QString exportToDownloads(const Json& form);

    // Fills `form` from an import text, key by key in exchange order. Throws KivelError
    // ("Import Failed: JSON format error") on a bad text; a value of the wrong type stops the
    // filling at its key, so `form` may hold the keys filled before it.
    static void processImportData(const QString& text, Json& form);
    // The text of an import file; throws KivelError ("Import Failed: ...").
    static QString readImportFile(const QString& path);
    // Fills `form` from a scanned QR text; throws KivelError ("Scan Failed: ..." when the text
    // cannot be split, else the import's own error).
    static void processScannedText(const QString& text, Json& form);
    // A scanned text split as a URL query ("+" is a blank, the first "=" separates, a later
    // key wins, an empty key is dropped) into a JSON object of strings.
    static Json splitScannedText(const QString& text);

    // The non-empty exchange fields as key=value pairs, values percent-encoded, joined by "&".
    static QString qrText(const Json& form);
    // The QR code of `text` (byte mode, level M, smallest version), black on white, as a
    // square picture of `size` pixels. Throws KivelError ("QR code generation failed: ...").
    static QImage qrImage(const QString& text, int size = 512);
    static QByteArray qrPng(const QString& text, int size = 512);
    // Writes the form's QR picture as "api_config_qr_<ms>.png" into the downloads folder,
    // readable by the owner only; returns the path. Throws KivelError.
    static QString saveQrCode(const Json& form);

    // The duplicate dialog's prefilled name: the name field + " (Copy)" ("副本" in Chinese).
    static QString duplicateDefaultName(const QString& nameField);
    // The entered name trimmed; throws KivelError ("Please enter a valid name") when empty.
    static QString duplicateName(const QString& entered);
    // The 35-key record of a duplicate: new id, `newName`, trimmed field texts, the switches,
    // `isActive` "false"; no regex rules.
    static Json duplicateRecord(const Json& form, const QString& newName);
    // Appends the duplicate record to the stored configurations (after the default one when
    // nothing is stored yet) and returns it. Throws KivelError ("Failed to create duplicate: ...").
    static Json createDuplicate(const Json& form, const QString& newName);
};
