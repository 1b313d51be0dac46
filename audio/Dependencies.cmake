# The audio streams save into and load from persistence records.
target_link_libraries(tm_audio PUBLIC tm_projectfile)
