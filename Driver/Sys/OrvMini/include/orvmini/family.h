/* The device family of OrvMini: the product signatures ("######" in the
 * driver key's "Settings") of the boards that carry the analog front end's
 * GPIO wiring, the pin assignment and the frame paths. The capture driver and
 * the property pages compare with the same two values. */
#ifndef ORVMINI_FAMILY_H
#define ORVMINI_FAMILY_H

#define ORVMINI_FAMILY_SIGNATURE_A 0x00007700UL /* the default of "######" */
#define ORVMINI_FAMILY_SIGNATURE_B 0x00007701UL

#define ORVMINI_IS_FAMILY_SIGNATURE(s) \
    ((s) == ORVMINI_FAMILY_SIGNATURE_A || (s) == ORVMINI_FAMILY_SIGNATURE_B)

#endif
