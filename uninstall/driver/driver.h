/*
 * The texts of the confirmation and of the success message, shared with the
 * tests that check the boxes.
 */
#ifndef DRIVER_H
#define DRIVER_H

#include "product/names.h"

#define CONFIRMATION_TEXT \
    "Do you really want to uninstall " PRODUCT_DISPLAY_NAME ": revoded Avired from your computer?"
#define CONFIRMATION_CAPTION "Uninstall"
#define SUCCESS_TEXT PRODUCT_DISPLAY_NAME " Uninstalled Successfully"

#endif /* DRIVER_H */
