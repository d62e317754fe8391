// The module's one export of its own (ordinal 1, see make_def.cmake). A
// launcher that adds the module to a game's import table names it by this
// ordinal; the value is the same mark the private font stores.
int fuckMS()
{
    return 1131796;
}
