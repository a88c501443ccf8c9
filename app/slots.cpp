// Instance slots: a copy takes the first slot whose title no running copy answers to.
#include "app/slots.h"

#include "app/host_link.h"

#include <cstdlib>

QString slotTitle(const QString& company, int n)
{
    QString title = QStringLiteral("Sim");
    if (!company.isEmpty())
        title += QLatin1Char('_') + company;
    return title + QString::number(n);
}

int freeSlot(const QString& company)
{
    for (int n = 0; n < 2; ++n) {
        if (!slotTaken(slotTitle(company, n)))
            return n;
    }
    return -1;
}

int claimSlot(const QString& company)
{
    const int slot = freeSlot(company);
    if (slot < 0) {
        unlockSlotClaims();
        std::exit(0);
    }
    return slot;
}
