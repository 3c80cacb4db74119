#include "ui/moments/MomentsPageNavigation.h"

#include "core/l10n/Tx.h"
#include "core/moments/MomentsFeed.h"
#include "ui/framework/Navigator.h"
#include "ui/moments/ImageSelectorPage.h"
#include "ui/moments/MomentGalleryPage.h"
#include "ui/moments/MomentsLogPages.h"
#include "ui/moments/MomentsSettingsPage.h"

#include <QPointer>

namespace {
QString exampleImage() { return QStringLiteral("https://example.com/picture.jpg"); }
QString helpLines()
{
    return tx("Support common image formats: JPG, PNG, GIF, WebP", "支持常见图片格式：JPG、PNG、GIF、WebP") + QLatin1Char('\n')
        + tx("Recommended image size: square or similar ratio", "建议图片尺寸：方形或相近比例") + QLatin1Char('\n')
        + tx("Ensure image URL can be accessed", "确保图片URL可以正常访问");
}

// The picture picker as both of the page's pictures use it; the texts name which one it is.
ImageSelectorPage::Params pickerParams(const std::shared_ptr<MomentsFeed>& feed, bool search, double aspectRatio)
{
    ImageSelectorPage::Params p;
    p.enableSearch = search;
    p.unsplashAccessKey = feed->unsplashAccessKey();
    p.aspectRatio = aspectRatio;
    p.helpText = helpLines();
    return p;
}
}

void MomentsPageNavigation::showSettings(QWidget* from, const std::shared_ptr<MomentsFeed>& feed)
{
    Navigator* nav = Navigator::of(from);
    if (!nav) return;
    MomentsSettingsModel::Values v;
    v.maxChatRecords = feed->maxChatRecords();
    v.enableImageGeneration = feed->enableImageGeneration();
    v.unsplashAccessKey = feed->unsplashAccessKey();
    v.selectedApiId = feed->selectedApiId();
    v.selectedChatId = feed->selectedChatId();
    QString roleName = feed->roleName();
    if (roleName.isEmpty()) roleName = tx("TheRole", "该角色");
    auto* page = new MomentsSettingsPage(
        v, feed->roleKey(), roleName,
        [feed](const MomentsSettingsModel::Values& out) {
            feed->applySettings(out.maxChatRecords, out.enableImageGeneration, out.unsplashAccessKey, out.selectedApiId, out.selectedChatId);
        },
        [feed] { feed->clearAllMoments(); });
    auto t = nav->push(page);
    Q_UNUSED(t);
}

void MomentsPageNavigation::showHeaderImageEditor(QWidget* from, const std::shared_ptr<MomentsFeed>& feed)
{
    ImageSelectorPage::Params p = pickerParams(feed, feed->enableImageGeneration(), 1.4);
    p.title = tx("Edit background image", "编辑背景图");
    p.currentImageUrl = feed->headerImage();
    p.urlInputLabel = tx("Direct input background image URL", "直接输入背景图URL");
    p.urlInputHint = tx("Please enter background image URL, e.g. ", "请输入背景图URL，如：") + exampleImage();
    p.confirmText = tx("Confirm use this background image", "确认使用此背景图");
    p.onImageSelected = [feed](const QString& url) { feed->setHeaderImage(url); };
    ImageSelectorPage::show(from, p);
}

void MomentsPageNavigation::showThinkingLog(QWidget* from) { MomentsThinkingLogPage::show(from); }

void MomentsPageNavigation::showGallery(QWidget* from, const std::shared_ptr<MomentsFeed>& feed, const Json& moment, int index)
{
    const QStringList images = jsonStringList(moment, "images");
    if (index < 0 || index >= images.size()) return;
    const QString id = jsonString(moment, "id");
    QPointer<QWidget> self(from);
    std::function<void()> onEdit;
    if (feed->photoSearchOffered())
        onEdit = [self, feed, id, images] {
            if (!self) return;
            ImageSelectorPage::Params p = pickerParams(feed, feed->photoSearchOffered(), 1.0);
            p.title = tx("Edit attachment image", "编辑配图");
            p.currentImageUrl = images.value(0);
            p.urlInputLabel = tx("Direct input attachment image URL", "直接输入配图URL");
            p.urlInputHint = tx("Please enter attachment image URL, e.g. ", "请输入配图URL，如：") + exampleImage();
            p.confirmText = tx("Confirm use this attachment image", "确认使用此配图");
            p.onImageSelected = [feed, id](const QString& url) { feed->updateMomentImage(id, url); };
            ImageSelectorPage::show(self, p);
        };
    MomentGalleryPage::show(from, images, index, onEdit);
}
