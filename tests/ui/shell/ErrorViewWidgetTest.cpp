#include "ShellFixture.h"

#include "core/l10n/Tx.h"
#include "ui/shell/ErrorViewWidget.h"
#include "ui/shell/ToastUtils.h"

#include <QClipboard>
#include <QGuiApplication>

TEST(ErrorViewWidget, ReportTextInBothLanguagesAndNullForAMissingStack)
{
    const QString dash(37, '-');
    EXPECT_EQ(ErrorViewWidget::reportText("Bad state", ""),
              "Please describe the steps to reproduce the error and the application version information:\n\n" + dash +
                  "\nError information:\nBad state\n\nStack trace:\nnull\n" + dash);
    UiLanguage::setChinese(true);
    EXPECT_EQ(ErrorViewWidget::reportText("E", "#0 main"),
              QString::fromUtf8("请在此处描述错误发生时的操作步骤和应用版本信息:\n\n") + dash +
                  QString::fromUtf8("\n错误信息:\nE\n\n堆栈跟踪:\n#0 main\n") + dash);
}

TEST(ErrorViewWidget, MailAddressCarriesTheEncodedSubjectAndBody)
{
    const QString url = ErrorViewWidget::mailUrl("x & y", "");
    EXPECT_TRUE(url.startsWith("mailto:" + ErrorViewWidget::supportAddress() + "?subject=Kivel%20Application%20Error%20Report&body="));
    EXPECT_TRUE(url.contains("x%20%26%20y"));
    EXPECT_FALSE(url.contains(' '));
}

TEST_F(ShellFixture, SendReportOpensTheMailClientOrSaysItCannot)
{
    start();
    ErrorViewWidget w("Bad state", "");
    runTask(w.sendErrorReportByEmail());
    ASSERT_EQ(RecordingPlatform::urls().opened.size(), 1);
    EXPECT_EQ(RecordingPlatform::urls().opened[0].scheme(), "mailto");

    RecordingPlatform::urls().openable = false;
    runTask(w.sendErrorReportByEmail());
    EXPECT_EQ(RecordingPlatform::urls().opened.size(), 1);
    EXPECT_EQ(ToastUtils::currentText(), "Failed to launch email application, please check device settings");
}

TEST_F(ShellFixture, CopyInformationCopiesTheChineseReportInTheChineseUi)
{
    start();
    UiLanguage::setChinese(true);
    ErrorViewWidget w("E", "");
    w.copyInformation();
    EXPECT_EQ(QGuiApplication::clipboard()->text(), ErrorViewWidget::reportText("E", ""));
    EXPECT_TRUE(QGuiApplication::clipboard()->text().startsWith(QString::fromUtf8("请在此处")));
    EXPECT_EQ(ToastUtils::currentText(), QString::fromUtf8("错误信息已复制到剪贴板"));
    w.closeApplication();
    EXPECT_EQ(RecordingPlatform::quitter().quits, 1);
}
