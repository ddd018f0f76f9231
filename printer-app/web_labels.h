//
// The words the web pages show for the driver's settings.
//
#pragma once

#include <pappl/pappl.h>

#include <string>

#include "model_driver.h"

// The strings file: "toner-save" = "Toner save"; ... in the PPD's words.
std::string WebLabelsText(const DriverCatalog &catalog);

// The strings file as the English words of the web pages. PAPPL is given
// the text, not a copy: it must last as long as the system.
void AddWebLabels(pappl_system_t *system, const std::string &strings);
