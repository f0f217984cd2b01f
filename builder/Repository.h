// The repository panel: the list of the module files of the builder's repository, one closed
// entry per module directory with its module files inside. A click on a file loads that module,
// turns the entry red and enters the module's classes into the class tree; a loaded module's
// entry is red and takes no click, however the module was loaded (at start-up, by a scene file,
// by the custom loader under any spelling of its path). The list is rebuilt whenever the
// repository directory changes; the directories' entries that were open stay open.
#pragma once

#include "RepositoryDirectory.h"

#include "Constructs/Lozenge/Lozenge.h"
#include "Constructs/Outline/Outline.h"

struct Abstraction;

// One node of the list: the root, a module directory or a module file. Its visual is a TextBox
// with the node's name over a Lozenge.
struct Repository : Outline {
    KALEON_OBJECT(Repository, Outline);

    id init();
    // A file node's click: loads the module at repositorypath + directory + "/" + file unless it
    // is loaded, then releases the receptor that called (the entry takes no more clicks).
    void click(int32_t value, Abstraction* abs, Construct* receiver, EventReceptor* er);
};

// The draggable panel that carries the list; polls the repository watch once per organize pass.
struct RepositoryPanel : Lozenge {
    KALEON_OBJECT(RepositoryPanel, Lozenge);

    void Organize();
};

extern Repository* TheRepository;             // the root of the list; none before initRepository
extern builder::DirectoryWatch* RepositoryWatch;  // the watch of the repository; none before initRepository

// The repository directory the panel lists and watches: the builder's repository setting
// (KALEON_REPOSITORY), which main also gives the loader, so a click loads from where the list
// was read.
const char* RepositoryDirectoryPath();
// Rebuilds the whole list from the repository directory, the entries open before open again.
// Nothing before initRepository.
void Refresh();
// Marks red the entries of the loaded modules and releases their clicks; the panel calls it
// whenever the loaded modules change. Nothing before initRepository.
void MarkLoadedModules();
// Creates the panel, lists the repository and starts watching it; once, from main.
void initRepository();
