#pragma once
// Which of the wider instruction sets the row loops may use. Every loop with an AVX2 form
// keeps its plain x86-64 form beside it, giving the same bytes; QORVA_NO_AVX2 set to anything
// but empty makes the process take the plain forms, so that they are tested and can be
// compared on a processor that has both.
bool cpuHasAvx2();
