#pragma once
#include "core/ai/ApiConfig.h"
#include "core/livepage/LivePageBridge.h"
#include "core/livepage/LivePageFile.h"
#include "core/livepage/LivePageManager.h"

#include <QCoro/QCoroTask>
#include <QObject>
#include <QString>
#include <QStringList>
#include <memory>
#include <optional>
#include <variant>

// What the editor of one LivePage does, without its widgets: the form, saving with its
// checks, the preview's data, the tag that shows the page, and the AI tab (prompt, pictures,
// the model call and applying its answer). Every outcome the user must see comes back as a
// message; the page shows it.
class LivePageEditorModel : public QObject {
    Q_OBJECT
public:
    struct Message {
        enum class Kind { info, warning, error };
        Kind kind = Kind::info;
        QString text;
    };

    // With an id the page edits that LivePage, without one it creates a new one.
    explicit LivePageEditorModel(std::optional<QString> editId = std::nullopt, std::shared_ptr<StorageService> storage = nullptr,
                                 QObject* parent = nullptr);
    ~LivePageEditorModel() override;

    bool isEditMode() const { return editId_.has_value(); }
    const std::optional<QString>& editId() const { return editId_; }
    LivePageManager& manager() { return manager_; }

    // The account for AI creation and the preview (the LivePage settings' choice, else the
    // active one); none when there is no usable one.
    const std::optional<ApiConfig>& apiConfig() const { return api_; }
    void reloadApiConfig();

    LivePageForm form;
    QString description;
    QStringList images; // chosen picture paths, in the order chosen
    bool generating() const { return generating_; }
    bool saving() const { return saving_; }

    // Fills the form from the edited LivePage; an error message when it cannot be read.
    std::optional<Message> loadExistingData();
    void clearForm();
    // Checks, stores and answers the message; `closed` tells whether the page should close
    // with the result true.
    struct SaveOutcome {
        Message message;
        bool closed = false;
    };
    SaveOutcome save();
    // The overlay's options for the form as it is (saved or not), with a warning when the
    // form has no HTML code (then no options) or its sample data is not an object.
    struct Preview {
        std::optional<Message> warning;
        std::optional<LivePageBridge::Options> options;
    };
    Preview preview() const;
    static Json defaultPreviewData();
    // "<LivePage slug=\"slug\">\nsample\n</LivePage>"
    QString tagText() const;

    // ---- AI creation
    bool hasVisionModel() const;
    void removeImage(int index);
    // The system prompt: the generator while the form holds neither HTML code nor a name,
    // else the modifier with "{{current_config}}" replaced by the form's configuration.
    QString buildSystemPrompt() const;
    // The form as the modifier template carries it: the eight fields, compact JSON.
    QString currentConfigJson() const;
    // "System:\n" + prompt + "\n\nUser:\n" + description; none (with the warning) without a
    // description.
    std::variant<QString, Message> promptForCopy() const;
    // One generation; the message to show (none while the page was closed meanwhile).
    QCoro::Task<std::optional<Message>> generateWithAI();
    // Applies an answer (the model's, or pasted): true when a tag was found, then the form
    // holds the answer's fields and the chosen pictures are cleared.
    bool parseAndApplyAiResponse(const QString& answer);
    static Message noTagMessage();
    static Message appliedMessage();
    // The data URIs of the chosen pictures that still exist and can be read.
    static QStringList convertImagePathsToBase64(const QStringList& paths);
    // "data:image/gif;base64,..." for a GIF as it is; any other picture as JPEG (quality 85)
    // no larger than 1024 on either side. Throws KivelError when it cannot be decoded.
    static QString processImage(const QString& path);

Q_SIGNALS:
    void changed();
    // An answer was applied: the page shows the form.
    void answerApplied();

private:
    std::optional<QString> editId_;
    std::shared_ptr<StorageService> storage_;
    LivePageManager manager_;
    std::optional<ApiConfig> api_;
    bool generating_ = false;
    bool saving_ = false;
};
