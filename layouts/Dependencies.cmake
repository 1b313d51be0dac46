# The projects keep their application settings in a persistence record.
target_link_libraries(tm_layouts PUBLIC tm_projectfile)
