/*
 * Holds the starting map as two constant tables that the file writers walk from top to bottom. A
 * row's place therefore decides where its record stands in the file, and for a region also which
 * draws it gets. The names go into the files as spelt here.
 */
#include "world_map.hpp"

namespace kazsetup {

// Row k must carry number k, with the home regions in rows 1 to 20, because adjacency slots refer
// to regions by number and isHomeRegion tests the number alone. Links are not completed from the
// other side: row 3 lists 35, but row 35 does not list 3. A row left out would still compile,
// leaving a last entry with number 0 and an empty name.
const std::array<RegionDef, kRegionCount> kRegionTable = {{
    {1, "Eastern US", {23, 22, kNoRegion, kNoRegion}},
    {2, "Germany", {27, 28, kNoRegion, kNoRegion}},
    {3, "North China", {35, 36, 18, 38}},
    {4, "Mexico", {24, 23, 25, kNoRegion}},
    {5, "India", {35, 40, 37, kNoRegion}},
    {6, "South Africa", {30, 39, 31, kNoRegion}},
    {7, "Yakustk", {36, kNoRegion, kNoRegion, kNoRegion}},
    {8, "Russia", {29, 28, 32, 40}},
    {9, "Cuba", {kNoRegion, kNoRegion, kNoRegion, kNoRegion}},
    {10, "Brazil", {25, 26, kNoRegion, kNoRegion}},
    {11, "Saudi Arabia", {33, 34, kNoRegion, kNoRegion}},
    {12, "Philippines", {kNoRegion, kNoRegion, kNoRegion, kNoRegion}},
    {13, "Britian", {kNoRegion, kNoRegion, kNoRegion, kNoRegion}},
    {14, "Libya", {20, 39, 30, kNoRegion}},
    {15, "Australia", {kNoRegion, kNoRegion, kNoRegion, kNoRegion}},
    {16, "Alaska", {21, 24, kNoRegion, kNoRegion}},
    {17, "Indonesia", {kNoRegion, kNoRegion, kNoRegion, kNoRegion}},
    {18, "Vietnam", {37, 3, 38, kNoRegion}},
    {19, "Japan", {kNoRegion, kNoRegion, kNoRegion, kNoRegion}},
    {20, "Egypt", {14, 31, 33, kNoRegion}},
    {21, "Western Canada", {16, 24, 23, 22}},
    {22, "Eastern Canada", {21, 23, 1, kNoRegion}},
    {23, "Midwest US", {24, 21, 22, 1}},
    {24, "Western US", {16, 21, 23, 4}},
    {25, "Colombia", {4, 10, 26, kNoRegion}},
    {26, "Argentina", {25, 10, kNoRegion, kNoRegion}},
    {27, "Spain", {2, kNoRegion, kNoRegion, kNoRegion}},
    {28, "Poland", {2, 29, 8, kNoRegion}},
    {29, "Scandanavia", {28, 8, kNoRegion, kNoRegion}},
    {30, "Nigeria", {14, 39, 6, kNoRegion}},
    {31, "Kenya", {6, 39, 20, kNoRegion}},
    {32, "Turkey", {8, 35, 34, 33}},
    {33, "Iraq", {20, 32, 34, 11}},
    {34, "Iran", {33, 32, 35, 11}},
    {35, "Pakistan", {34, 32, 39, 5}},
    {36, "Siberia", {40, 37, 3, 7}},
    {37, "Borneo", {5, 36, 3, 18}},
    {38, "South China", {18, 3, kNoRegion, kNoRegion}},
    {39, "Zaire", {14, 30, 31, 6}},
    {40, "Kola", {8, 35, 5, 36}},
}};

// Rows follow the numbers of the home regions. Row 15 differs from its region on purpose in the
// tests: East Australia here, Australia there.
const std::array<NationDef, kNationCount> kNationTable = {{
    {1, "Eastern US"}, {2, "Germany"},      {3, "North China"},     {4, "Mexico"},
    {5, "India"},      {6, "South Africa"}, {7, "Yakustk"},         {8, "Russia"},
    {9, "Cuba"},       {10, "Brazil"},      {11, "Saudi Arabia"},   {12, "Philippines"},
    {13, "Britian"},   {14, "Libya"},       {15, "East Australia"}, {16, "Alaska"},
    {17, "Indonesia"}, {18, "Vietnam"},     {19, "Japan"},          {20, "Egypt"},
}};

}  // namespace kazsetup
