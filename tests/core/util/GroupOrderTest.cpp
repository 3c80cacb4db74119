#include "core/l10n/Tx.h"
#include "core/util/GroupOrder.h"

#include <gtest/gtest.h>

TEST(GroupOrder, AllLabelFirstOnlyInItsLanguage)
{
    const QStringList groups{"b", "All", "A"};
    EXPECT_EQ(GroupOrder::sorted(groups), (QStringList{"All", "A", "b"}));
    UiLanguage::setChinese(true);
    EXPECT_EQ(GroupOrder::sorted(groups), (QStringList{"A", "All", "b"}));
    EXPECT_EQ(GroupOrder::sorted({"z", QString::fromUtf8("全部"), "B"}), (QStringList{QString::fromUtf8("全部"), "B", "z"}));
}
