#pragma once
// A chat stored in a fresh database for the side pages, and a share facility that keeps what
// it was handed (the shared files are removed right after sharing).
#include "core/chat/ChatEngineFixture.h"
#include "core/platform/Platform.h"
#include "support/RecordingPlatform.h"

#include <QFile>
#include <QFileInfo>
#include <sys/stat.h>

namespace sidetest {
using namespace chattest;

struct SharedFile {
    QString path;
    QByteArray bytes;
    int mode = 0;       // of the file, while it was being shared
    int folderMode = 0; // of its folder
};

// The recording sharer that also keeps each file's bytes and modes while it is shared.
class KeepingSharer : public RecordingSharer {
public:
    bool failFiles = false;
    QList<SharedFile> files;

    ShareStatus shareFiles(const QList<ShareFile>& list, const QString& subject, const QString& text) override
    {
        if (failFiles) throw std::runtime_error("no share sheet");
        for (const ShareFile& f : list) {
            SharedFile s;
            s.path = f.path;
            QFile file(f.path);
            if (file.open(QIODevice::ReadOnly)) s.bytes = file.readAll();
            struct stat st {};
            if (::stat(QFile::encodeName(f.path).constData(), &st) == 0) s.mode = int(st.st_mode & 0777);
            if (::stat(QFile::encodeName(QFileInfo(f.path).absolutePath()).constData(), &st) == 0) s.folderMode = int(st.st_mode & 0777);
            files << s;
        }
        return RecordingSharer::shareFiles(list, subject, text);
    }
};

class SideTest : public ::testing::Test {
protected:
    std::shared_ptr<RecordingToasts> toasts = std::make_shared<RecordingToasts>();
    KeepingSharer* sharer = nullptr;
    StorageService storage;
    int clock = 0;

    void SetUp() override
    {
        PathUtils::init();
        auto s = std::make_unique<KeepingSharer>();
        sharer = s.get();
        Platform::setSharer(std::move(s));
    }

    std::string stamp() { return ss(TimeStamp::format(QDateTime(QDate(2025, 1, 1), QTime(8, 0)).addSecs(++clock))); }
    // Stores the chat and `messages` ({role, content[, sender]} objects), oldest first.
    void storeChat(Json record, const Json& messages = Json::array())
    {
        Json list = Json::array();
        for (Json m : messages) {
            if (!m.contains("timestamp")) m["timestamp"] = stamp();
            list.push_back(m);
        }
        record["messages"] = list;
        ChatMetaManager::instance().addChatRecord(record);
    }
    static Json msg(const char* role, const QString& content, const char* sender = nullptr)
    {
        Json m{{"role", role}, {"content", ss(content)}};
        if (sender) m["sender"] = sender;
        return m;
    }
    Json many(int n, const char* prefix = "m")
    {
        Json out = Json::array();
        for (int i = 0; i < n; ++i) out.push_back(msg(i % 2 ? "assistant" : "user", QString("%1%2").arg(prefix).arg(i)));
        return out;
    }
    static QStringList contents(const Json& list)
    {
        QStringList out;
        for (const Json& m : list) out << jsonString(m, "content");
        return out;
    }
};

} // namespace sidetest
