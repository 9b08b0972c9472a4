// The receipts report's form hooks.
#include "report/report_form.h"

#include "console/field_editor.h"
#include "console/form_driver.h"
#include "data/record_layouts.h"
#include "session/form_file.h"
#include "format/text_utils.h"
#include "report/report_run.h"

namespace {

// Panel 1 holds the four range fields (dates in fields 1–2, property codes in 3–4); panel 2 holds
// the single confirmation answer.
constexpr int16_t rangePanel = 1, confirmationPanel = 2;
constexpr int16_t propertyList = 1;

// True only when the panel and field are within both the declared counts and the table sizes, so
// fieldOf can index without going out of range; index 0 is never accepted.
bool hasField(int16_t panel, int16_t field) {
    const FormTables& t = formTables;
    return panel >= 1 && panel <= t.panelCount && panel < static_cast<int16_t>(t.formPanels.size()) && field >= 1 &&
           field <= t.formPanels[panel].fieldCount && field < static_cast<int16_t>(t.formFields[panel].size());
}

FormField& fieldOf(int16_t panel, int16_t field) { return formTables.formFields[panel][field]; }

// The last three digits of the property code in the property record buffer.
std::string propertyCodeText() {
    // Code 1234 unpacks to "1234" and gives "234"; shorter digit strings pass whole.
    const std::string digits = unpackDigits(propertyCode());
    return digits.size() > 3 ? digits.substr(digits.size() - 3) : digits;
}

}  // namespace

void fillReportFormHooks() {
    formHooks.checkPanel = checkReportPanel;
    formHooks.lookupLine = propertyListLine;
    formHooks.lookupPick = pickProperty;
    // The property list walks the whole file: lookupStartKey's default.
    formHooks.lookupStartKey = nullptr;
}

int16_t checkReportPanel(int16_t panel, int16_t key) {
    if (key == keycode::esc || panel != rangePanel) return 0;
    if (!hasField(rangePanel, 4)) return 0;
    // The ranges are stored even when crossed, so a refused check still leaves them in
    // reportParameters.
    const bool ordered = packReportParameters(fieldOf(1, 1).value, fieldOf(1, 2).value, fieldOf(1, 3).value,
                                              fieldOf(1, 4).value);
    if (!ordered) return 1;
    // The confirmation: only the answer "S" lets the report run.
    if (!hasField(confirmationPanel, 1)) return 1;
    FormField& answer = fieldOf(confirmationPanel, 1);
    // Blanked to its width before panel 2 runs, so an answer left from an earlier run is never
    // taken.
    answer.value.assign(static_cast<std::size_t>(answer.width < 0 ? 0 : answer.width), ' ');
    int16_t confirmation = confirmationPanel, confirmationKey = 0;
    runForm(confirmation, 0, 0, confirmationKey);
    std::string given = answer.value;
    while (!given.empty() && given.back() == ' ') given.pop_back();
    return given == "S" ? 0 : 1;
}

std::string propertyListLine(int16_t list) {
    if (list != propertyList) return {};
    return propertyCodeText() + "  " + propertyName();
}

void pickProperty(int16_t list, int16_t panel, int16_t field) {
    // Another list, or a pick with no field (panel 0, field 0), changes nothing.
    if (list != propertyList || !hasField(panel, field)) return;
    acceptFieldValue(panel, propertyCodeText(), field);
}
