// Constant data of the pipeline core and the two global gamma curve sets.
#include "ppl_context.h"

#include "ppl_tables_data.inc"

// Sensor colour matrices in 8.8, row-major (rows output R, G, B; columns
// sensor R, G, B): [0] at zero chroma, [1] the fixed set.
const int32_t ppl_default_sensor_matrix[2][9] = {
    {177, 88, -9, 24, 232, -1, 29, 62, 166},
    {410, -57, -97, -98, 423, -71, -84, -143, 486},
};

// YCbCr coefficient sets in 4.12: [0] full range, [1] studio range 16..235.
const ppl_ycbcr_coefficients ppl_ycbcr_coefficient_sets[2] = {
    {
        {1225, 2404, 467, -707, -1389, 2095, 2095, -1754, -340},
        {4096, 0, 5616, 4096, -1376, -2859, 4096, 7094, 0},
        128,
    },
    {
        {1053, 2064, 401, -606, -1192, 1798, 1798, -1507, -291},
        {4768, 0, 6537, 4768, -1606, -3330, 4768, 8262, 0},
        128,
    },
};
