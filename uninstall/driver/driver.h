/*
 * The texts of the confirmation, shared with the tests that check the box.
 */
#ifndef DRIVER_H
#define DRIVER_H

#include "product/names.h"

#define CONFIRMATION_TEXT \
    "Do you really want to uninstall " PRODUCT_DISPLAY_NAME ": revoded Avired from your computer?"
#define CONFIRMATION_CAPTION "Uninstall"

#endif /* DRIVER_H */
