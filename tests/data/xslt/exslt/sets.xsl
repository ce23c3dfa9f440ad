<?xml version="1.0"?>
<!-- set: distinct, difference, intersection, leading, trailing, has-same-node -->
<xsl:stylesheet version="1.0" xmlns:xsl="http://www.w3.org/1999/XSL/Transform"
    xmlns:set="http://exslt.org/sets" exclude-result-prefixes="set">
  <xsl:output method="text"/>
  <xsl:variable name="people" select="/staff/person"/>
  <xsl:variable name="hr" select="/staff/person[@dept = 'HR']"/>
  <xsl:variable name="p2" select="/staff/person[@id = 'p2']"/>
  <xsl:template match="/">
    <xsl:text>distinct departments:</xsl:text>
    <xsl:for-each select="set:distinct($people/@dept)"><xsl:text> </xsl:text><xsl:value-of select="."/></xsl:for-each>
    <xsl:text>&#10;not in HR:</xsl:text>
    <xsl:for-each select="set:difference($people, $hr)"><xsl:text> </xsl:text><xsl:value-of select="@id"/></xsl:for-each>
    <xsl:text>&#10;in HR and before p4:</xsl:text>
    <xsl:for-each select="set:intersection($hr, set:leading($people, $people[@id = 'p4']))"><xsl:text> </xsl:text><xsl:value-of select="@id"/></xsl:for-each>
    <xsl:text>&#10;before p2:</xsl:text>
    <xsl:for-each select="set:leading($people, $p2)"><xsl:text> </xsl:text><xsl:value-of select="@id"/></xsl:for-each>
    <xsl:text>&#10;after p2:</xsl:text>
    <xsl:for-each select="set:trailing($people, $p2)"><xsl:text> </xsl:text><xsl:value-of select="@id"/></xsl:for-each>
    <xsl:text>&#10;shares a node with HR: </xsl:text>
    <xsl:value-of select="set:has-same-node($people, $hr)"/>
    <xsl:text>&#10;</xsl:text>
  </xsl:template>
</xsl:stylesheet>
