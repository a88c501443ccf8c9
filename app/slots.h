#pragma once
// The two instance slots: their titles and the claim made at start-up.
#include <QString>

// "Sim", then "_" and the company name when it is not empty, then n: Sim_X0, Sim1.
QString slotTitle(const QString& company, int n);

// The first slot (0, then 1) that no running copy answers under its title, or -1 when
// both are taken.
int freeSlot(const QString& company);

// freeSlot(), except that when both slots are taken the process ends at once with exit
// code 0, showing nothing.
int claimSlot(const QString& company);
