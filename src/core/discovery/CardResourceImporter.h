#pragma once
#include "core/common/Json.h"

#include <QCoro/QCoroTask>
#include <QString>
#include <QStringList>
#include <functional>
#include <memory>

class StorageService;

// Brings the resources of one hub card into the local stores: event books, knowledge books
// and injected prompts are downloaded and stored here; stories and the role are handed on as
// addresses. It owns no widget: what the user must see goes through `notify`.
class CardResourceImporter {
public:
    enum class Notice { info, warning, error };
    using Notify = std::function<void(Notice, const QString&)>;

    CardResourceImporter(StorageService& storage, Notify notify);

    // The resources of `list` whose name is among `names`, in list order.
    static Json selectedResources(const Json& list, const QStringList& names);
    // A resource's address: relative paths are joined to the default hub of the UI language.
    // Throws KivelError when the resource has no path.
    static QString addressOf(const Json& resource);
    static QStringList storyAddresses(const Json& resources);

    // Each handles the resources one after another; a raised failure ends the import with the
    // kind's failure notice and keeps what was stored before it.
    QCoro::Task<void> importEventBooks(Json resources);
    QCoro::Task<void> importKnowledgeBases(Json resources);
    QCoro::Task<void> importPromptInjections(Json resources);

    // Saves the card picture into the temporary folder; gives the file written. Throws KivelError.
    QCoro::Task<QString> downloadCardPicture(Json record);
    static QString pictureAddress(const Json& record);
    static QString pictureFileName(const Json& record, const QString& address);

    // The prompts a downloaded prompt document adds, defaults filled; ids already stored (or
    // given twice) are replaced by new UUIDs so a stored prompt is never shadowed.
    static Json promptsOf(const Json& document, const QString& resourceName, qint64 nowMs, const Json& stored);

private:
    struct Body {
        int status = 0;
        QByteArray bytes;
        bool json = false;
    };
    QCoro::Task<Body> download(const Json& resource);
    // The notices of one kind of resource.
    struct KindTexts {
        QString noneSelected, downloadFailed, imported, failed;
    };
    using Store = std::function<void(const Json& resource, const Body& body)>;
    // Downloads the resources one after another and hands each answered one to `store`; a
    // resource that is not there is reported and skipped, a failure ends the import.
    QCoro::Task<void> importEach(Json resources, KindTexts texts, Store store);

    StorageService& storage_;
    Notify notify_;
};
