// Every command and helper of the document files is built; nothing is pending here any more.
// (Kept empty until the file is removed from the build list.)
