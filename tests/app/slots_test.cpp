/*
 * Checks how a running copy finds its slot, 0 or 1, from the titles other copies listen on. Live
 * HostLink objects in a private runtime folder play those copies; freeSlot returns the lowest slot
 * whose title nobody answers, or -1.
 */
#include "app/host_link.h"
#include "app/slots.h"
#include "tests/app/test_support.h"

#include <memory>

TEST(SlotTitle, CompanyPartOnlyWhenNamed)
{
    EXPECT_EQ(slotTitle(QStringLiteral("X"), 0), QStringLiteral("Sim_X0"));
    EXPECT_EQ(slotTitle(QStringLiteral("X"), 1), QStringLiteral("Sim_X1"));
    EXPECT_EQ(slotTitle(QString(), 0), QStringLiteral("Sim0"));
    EXPECT_EQ(slotTitle(QString(), 1), QStringLiteral("Sim1"));
    EXPECT_EQ(slotTitle(QStringLiteral("Acme Weaving"), 1), QStringLiteral("Sim_Acme Weaving1"));
}

namespace {

class FreeSlot : public PrivateRuntimeTest {
protected:
    // A running copy, as far as the slot search can tell.
    void occupy(const QString& title)
    {
        auto link = std::make_unique<HostLink>([](const QByteArray&, HostLink::Completion) {});
        // A fatal assertion leaves only this helper, so a link that fails to listen is not stored
        // but the test goes on.
        ASSERT_TRUE(link->listen(title)) << qPrintable(title);
        links.push_back(std::move(link));
    }
    // Keeps the links alive through the test; as a derived member it is destroyed before the base
    // class removes the runtime folder.
    std::vector<std::unique_ptr<HostLink>> links;
};

} // namespace

TEST_F(FreeSlot, TakesFirstSlotWithoutAnswer)
{
    EXPECT_EQ(freeSlot(QStringLiteral("X")), 0);
    occupy(QStringLiteral("Sim_X0"));
    EXPECT_EQ(freeSlot(QStringLiteral("X")), 1);
    EXPECT_EQ(freeSlot(QString()), 0) << "another company's titles do not count";
    occupy(QStringLiteral("Sim_X1"));
    EXPECT_EQ(freeSlot(QStringLiteral("X")), -1);
}

TEST_F(FreeSlot, SlotZeroIsTakenWhenOnlySlotOneRuns)
{
    occupy(QStringLiteral("Sim_X1"));
    EXPECT_EQ(freeSlot(QStringLiteral("X")), 0);
    occupy(QStringLiteral("Sim1"));
    EXPECT_EQ(freeSlot(QString()), 0);
}

TEST_F(FreeSlot, BothTakenEndsProcessWithCodeZero)
{
    occupy(QStringLiteral("Sim_X0"));
    occupy(QStringLiteral("Sim_X1"));
    // Runs in a child process, so the exit does not end the test program.
    EXPECT_EXIT(claimSlot(QStringLiteral("X")), ::testing::ExitedWithCode(0), "");
}
