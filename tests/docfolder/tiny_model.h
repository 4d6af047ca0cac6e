// The smallest model the split takes: one storey holding one wall.
#pragma once

#include <string>

namespace ordra::testing {

inline const std::string kModel =
    "ISO-10303-21;\nHEADER;\nFILE_DESCRIPTION((''),'2;1');\nFILE_SCHEMA(('IFC4'));\nENDSEC;\n"
    "DATA;\n#1=IFCPROJECT('p',$,'P',$,$,$,$,$,$);\n"
    "#2=IFCBUILDINGSTOREY('a',$,'L1',$,$,$,$,$,.ELEMENT.,0.);\n"
    "#3=IFCWALL('w',$,'W',$,$,$,$,$,$);\n"
    "#4=IFCRELCONTAINEDINSPATIALSTRUCTURE('c',$,$,$,(#3),#2);\n"
    "#5=IFCRELAGGREGATES('g',$,$,$,#1,(#2));\nENDSEC;\nEND-ISO-10303-21;\n";

}  // namespace ordra::testing
