#include "SidePagesFixture.h"
#include "core/common/Clock.h"
#include "core/sidepages/MemoryManagementModel.h"
#include "core/store/StoreFiles.h"

#include <QDir>

using namespace sidetest;

namespace {
class MemoryPageTest : public SideTest {
protected:
    MemoryService store;
    std::unique_ptr<MemoryManagementModel> model;

    MemoryManagementModel& openWith(const QList<MemoryItem>& items)
    {
        Json file = Json::array();
        for (const MemoryItem& m : items) file.push_back(m.toJson());
        if (!items.isEmpty()) {
            QDir().mkpath(QFileInfo(MemoryService::memoryFilePath("c1")).absolutePath());
            StoreFiles::writeJson(MemoryService::memoryFilePath("c1"), file);
        }
        model = std::make_unique<MemoryManagementModel>("c1", toasts);
        model->loadMemories();
        return *model;
    }
    QStringList stored()
    {
        QStringList out;
        for (const MemoryItem& m : store.getMemoryItems("c1")) out << m.content + (m.enabled ? "" : " (off)");
        return out;
    }
    static QStringList texts(const QList<MemoryItem>& items)
    {
        QStringList out;
        for (const MemoryItem& m : items) out << m.content;
        return out;
    }
};
}

TEST_F(MemoryPageTest, AddingKeepsEveryNonBlankLineAsItIs)
{
    openWith({});
    model->addMemory("   \n\n", false);
    model->addMemory("", false);
    EXPECT_TRUE(stored().isEmpty());
    model->addMemory("a\n\n  b  ", false);
    EXPECT_EQ(stored(), (QStringList{"a", "  b  "}));
    Clock::setNow([] { return QDateTime(QDate(2025, 3, 7), QTime(14, 5)); });
    model->addMemory("c\nd", true);
    EXPECT_EQ(stored().mid(2), (QStringList{"c ( Recorded at real world time: 2025/03/07 14:05)", "d ( Recorded at real world time: 2025/03/07 14:05)"}));
    // A line equal to a stored memory is added again.
    model->addMemory("a", false);
    EXPECT_EQ(stored().count("a"), 2);
}

TEST_F(MemoryPageTest, EditingReplacesTheFirstEqualMemoryWhole)
{
    openWith({{"x", true, 0}, {"y", false, 1}, {"x", true, 2}});
    model->editMemory("y", "", false);
    EXPECT_EQ(stored(), (QStringList{"x", "y (off)", "x"}));
    Clock::setNow([] { return QDateTime(QDate(2025, 3, 7), QTime(9, 0)); });
    model->editMemory("y", "two\nlines", true);
    EXPECT_EQ(stored(), (QStringList{"x", "two\nlines ( Recorded at real world time: 2025/03/07 09:00) (off)", "x"}));
    model->editMemory("x", "first", false);
    EXPECT_EQ(stored().first(), "first");
    EXPECT_EQ(stored().last(), "x");
}

TEST_F(MemoryPageTest, MovingARowKeepsEachMemorysOwnSwitch)
{
    // Two equal texts with different switches: a move by text would give both the first's.
    openWith({{"same", true, 0}, {"other", true, 1}, {"same", false, 2}});
    model->toggleReorderMode();
    model->onReorder(2, 0);
    EXPECT_EQ(stored(), (QStringList{"same (off)", "same", "other"}));
    EXPECT_EQ(texts(model->memories()), (QStringList{"same", "same", "other"}));
    // Down: a drop before row 3 of 3 puts the first row last.
    model->onReorder(0, 3);
    EXPECT_EQ(stored(), (QStringList{"same", "other", "same (off)"}));
    QList<qint64> orders;
    for (const MemoryItem& m : store.getMemoryItems("c1")) orders << m.order;
    EXPECT_EQ(orders, (QList<qint64>{0, 1, 2}));
}

TEST_F(MemoryPageTest, AMoveOverAChangedFileIsNotWritten)
{
    openWith({{"a", true, 0}, {"b", true, 1}, {"c", true, 2}});
    store.deleteMemory("c1", "a"); // another page changed the file
    model->onReorder(0, 2);
    EXPECT_EQ(stored(), (QStringList{"b", "c"}));
    EXPECT_EQ(texts(model->memories()), (QStringList{"b", "c"})); // read again
}

TEST_F(MemoryPageTest, SearchSelectionAndModes)
{
    openWith({{"Apple pie", true, 0}, {"banana", true, 1}, {"APPLE juice", true, 2}, {"Ärger", true, 3}});
    EXPECT_TRUE(model->offersBulkActions());
    model->setSearchShown(true);
    model->setSearchText("  apple ");
    EXPECT_EQ(texts(model->filteredMemories()), (QStringList{"Apple pie", "APPLE juice"}));
    model->setSearchText("ä");
    EXPECT_EQ(texts(model->filteredMemories()), QStringList{"Ärger"}); // Unicode lower-casing
    model->setSearchText("   ");
    EXPECT_EQ(model->filteredMemories().size(), 4);

    model->setSearchText("apple");
    model->toggleMultiSelectMode();
    model->selectAll();
    EXPECT_EQ(model->selection(), (QStringList{"Apple pie", "APPLE juice"}));
    model->toggleReorderMode(); // leaves multi-select and empties the selection
    EXPECT_FALSE(model->multiSelectMode());
    EXPECT_TRUE(model->selection().isEmpty());
    EXPECT_EQ(model->shownMemories().size(), 4); // reorder lists every memory
    model->toggleMultiSelectMode();
    EXPECT_FALSE(model->reorderMode());
    model->setSearchShown(false);
    EXPECT_EQ(model->searchText(), "");

    model->toggleExpand("banana");
    EXPECT_TRUE(model->isExpanded("banana"));
    model->loadMemories();
    EXPECT_TRUE(model->isExpanded("banana")); // kept across reloads, by text
}

TEST_F(MemoryPageTest, DeletingTheSelectionAndClearing)
{
    openWith({{"a", true, 0}, {"b", true, 1}, {"a", true, 2}, {"c", true, 3}});
    model->toggleMultiSelectMode();
    model->deleteSelectedMemories(); // nothing selected
    EXPECT_EQ(stored().size(), 4);
    EXPECT_FALSE(model->multiSelectMode());
    model->toggleMultiSelectMode();
    model->toggleMemorySelection("a");
    EXPECT_TRUE(model->isSelected("a"));
    model->toggleMemorySelection("c");
    model->deleteSelectedMemories();
    EXPECT_EQ(stored(), QStringList{"b"}); // both "a" went
    model->clearAll();
    EXPECT_TRUE(stored().isEmpty());
    EXPECT_FALSE(model->offersBulkActions());
}

TEST_F(MemoryPageTest, ExportSharesTheSelectedShownMemories)
{
    openWith({{"one", true, 0}, {"two", true, 1}, {"three", true, 2}});
    model->toggleMultiSelectMode();
    EXPECT_FALSE(model->exportMemories());
    EXPECT_EQ(toasts->warnings.last(), "Please select at least one memory");
    model->toggleMemorySelection("three");
    model->toggleMemorySelection("one");
    model->setSearchText("tw");
    EXPECT_FALSE(model->exportMemories()); // hidden by the search
    EXPECT_EQ(toasts->warnings.size(), 2);
    model->setSearchText("");
    Clock::setNow([] { return QDateTime::fromMSecsSinceEpoch(1700000000999); });
    EXPECT_TRUE(model->exportMemories());
    ASSERT_EQ(sharer->files.size(), 1);
    EXPECT_EQ(QFileInfo(sharer->files[0].path).fileName(), "memories_1700000000999.txt");
    EXPECT_EQ(sharer->files[0].bytes, QByteArray("one\nthree")); // list order, no line break at the end
    EXPECT_EQ(sharer->files[0].mode, 0600);
    EXPECT_EQ(sharer->subjects.last(), "Long term memory");
    EXPECT_EQ(toasts->infos.last(), "Export Success");
    EXPECT_FALSE(QFile::exists(sharer->files[0].path));
    EXPECT_TRUE(model->multiSelectMode()); // the mode and selection stay

    sharer->status = ShareStatus::dismissed;
    toasts->infos.clear();
    EXPECT_TRUE(model->exportMemories());
    EXPECT_TRUE(toasts->infos.isEmpty());
}
