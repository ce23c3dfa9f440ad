<?xml version="1.0"?>
<people><person name="Anna"/></people>
