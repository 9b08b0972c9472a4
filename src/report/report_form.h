// The receipts report's part of its form: the check of the range panel, which
// packs the report's parameters and asks for the confirmation, and the property
// list of the code fields (F4).
#pragma once

#include <cstdint>
#include <string>

// Puts the procedures below into formHooks.
void fillReportFormHooks();

// Panel 1 (the four ranges) about to be left with `key`: 0 when the ranges are in
// order and the operator answers "S" on panel 2; non-zero sends the operator back
// to the panel. reportParameters holds the ranges whatever the outcome. Leaving
// with Esc, and every other panel, is not checked.
int16_t checkReportPanel(int16_t panel, int16_t key);
// List 1, the properties: the last three digits of the code and the name.
std::string propertyListLine(int16_t list);
// Takes the picked property's code into the field, as if it had been typed.
void pickProperty(int16_t list, int16_t panel, int16_t field);
